/*
 * Exercises the server's voice-channel and message-search endpoints against a locally started
 * server, driving it through HTTP requests and realtime WebSocket clients. Tests built on the
 * ServerFixture alias run against a server that has no LiveKit settings. The other tests start
 * their own LocalServer with the LiveKit URL, key and secret passed as extra arguments. Joining
 * returns a three-part signed token whose HMAC-SHA256 signature and claims are recomputed and
 * checked here. Changes in who is in a room are observed as voice.joined and voice.left events,
 * which each WsTestClient buffers from the moment it connects. A socket opened later is expected
 * to receive a snapshot of the current occupants.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <QMessageAuthenticationCode>

namespace {

using VoiceSearch = ServerFixture;

// Creates a voice channel with no category through the channel-creation endpoint, using the given
// token, and returns the id from the reply's data. If the reply has no id, the result is an empty
// QString, because QJsonValue::toString yields one for a missing value.
QString createVoiceChannel(ServerFixture &f, LocalServer &server, const QString &serverId,
                           const QString &token, const QString &name)
{
    Q_UNUSED(f)
    return server
        .request("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(serverId),
                 QJsonObject{{"name", name}, {"type", "voice"}, {"category_id", QJsonValue()}},
                 token)
        .data.toObject()
        .value("id")
        .toString();
}

// On a server without LiveKit settings, joining a real voice channel gives 503 with a fixed
// message. Joining generalId, which the test treats as a channel that cannot be joined for voice,
// gives 400 instead.
TEST_F(VoiceSearch, JoinWithoutLiveKitSettingsIs503)
{
    // The channel's creator and the joiner are different users, so the 503 is checked for an
    // ordinary member.
    const QString voice = createVoiceChannel(*this, server, serverId, alice.accessToken, "Lounge");
    const auto reply =
        call("POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(voice), {}, bob);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.error(), QStringLiteral("Voice is not configured on this server"));
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(generalId), {}, bob)
                  .status,
              400);
}

TEST(VoiceJoin, IssuesASignedRoomTokenAndAnnouncesOccupancy)
{
    // These three values must match what the assertions below recompute: the URL is echoed as
    // livekit_url, the key appears as the iss claim, and the secret is used to verify the
    // signature.
    LocalServer server({.demo = false,
                        .extraArgs = {"--livekit-url", "wss://media.example", "--livekit-api-key",
                                      "key1", "--livekit-api-secret", "secret1"},
                        .dataDir = {}});
    ASSERT_TRUE(server.start());
    const auto a = server.registerUser("ann", "ann@example.com", "password1");
    const QString sid = server.createWorkspace(a.accessToken, "Voice");
    // Creates a voice channel in this test's own workspace, as the first user, and returns its id.
    const auto channel = [&](const char *name) {
        return server
            .request("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(sid),
                     QJsonObject{{"name", name}, {"type", "voice"}, {"category_id", QJsonValue()}},
                     a.accessToken)
            .data.toObject()
            .value("id")
            .toString();
    };
    const QString first = channel("One"), second = channel("Two");
    // The socket is opened before the join, because only events that arrive while it is connected
    // are buffered.
    WsTestClient ws;
    ASSERT_TRUE(ws.open(server.baseUrl(), a.accessToken));

    const auto reply = server.request(
        "POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(first), {}, a.accessToken);
    ASSERT_EQ(reply.status, 200) << reply.raw.toStdString();
    const auto join = reply.data.toObject();
    EXPECT_EQ(join.value("livekit_url").toString(), QStringLiteral("wss://media.example"));
    // The token is in compact form, header.payload.signature, so anything other than exactly three
    // dot-separated parts fails here.
    const QStringList parts = join.value("token").toString().split('.');
    ASSERT_EQ(parts.size(), 3);
    // Recomputes the signature over the bytes "header.payload" with the configured secret, then
    // compares it with the base64url-decoded third part.
    const QByteArray signature = QMessageAuthenticationCode::hash(
        (parts[0] + "." + parts[1]).toLatin1(), "secret1", QCryptographicHash::Sha256);
    EXPECT_EQ(QByteArray::fromBase64(parts[2].toLatin1(), QByteArray::Base64UrlEncoding),
              signature);
    // The middle part is base64url-encoded JSON holding the claims.
    const auto claims =
        QJsonDocument::fromJson(
            QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
            .object();
    EXPECT_EQ(claims.value("sub").toString(), a.userId);
    EXPECT_EQ(claims.value("iss").toString(), QStringLiteral("key1"));
    EXPECT_EQ(claims.value("name").toString(), QStringLiteral("ann"));
    // The room inside the token must equal the room_name in the reply, so the media server admits
    // the client to the room it was told about.
    EXPECT_EQ(claims.value("video").toObject().value("room").toString(),
              join.value("room_name").toString());
    EXPECT_TRUE(claims.value("video").toObject().value("roomJoin").toBool());

    // waitFor consumes this first voice.joined, so the later search for a joined event cannot
    // match it again.
    const auto joined = ws.waitFor("voice.joined");
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->value("channel_id").toString(), first);
    // Moving to another room leaves the first one.
    server.request("POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(second), {},
                   a.accessToken);
    // A second join without an explicit leave must report a leave for the first channel.
    const auto left = ws.waitFor("voice.left");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("channel_id").toString(), first);
    // waitFor searches the whole buffer, so the order in which the left and joined events arrive
    // is not asserted. The predicate picks the joined event for the second channel.
    EXPECT_TRUE(
        ws.waitFor("voice.joined", [&](auto &d) { return d.value("channel_id") == second; }));
}

// Posts two messages over the socket, then searches as another member and as a non-member of the
// workspace.
TEST_F(VoiceSearch, SearchFindsVisibleMessagesByTheirText)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    a.send("message.send",
           QJsonObject{{"channel_id", generalId},
                       {"content", "<p>the <strong>quarterly</strong> plan 100%</p>"}});
    // Waiting for each message.new echo makes sure the message is stored before the next send and
    // before any search.
    ASSERT_TRUE(a.waitFor("message.new"));
    a.send("message.send", QJsonObject{{"channel_id", generalId}, {"content", "<p>unrelated</p>"}});
    ASSERT_TRUE(a.waitFor("message.new"));

    // The search runs as a different user from the sender, so it proves that members can see each
    // other's messages. It returns exactly one hit, so the unrelated message is not matched.
    const auto hits = get("/api/v1/search?q=quarterly%20plan", bob).data.toArray();
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].toObject().value("channel_id").toString(), generalId);
    EXPECT_TRUE(get("/api/v1/search?q=strong", bob).data.toArray().isEmpty()); // markup is not text
    EXPECT_EQ(get("/api/v1/search?q=100%25", bob).data.toArray().size(), 1);   // % is literal
    // The "100%" message contains "%", and a member's search would find it. The empty result
    // therefore comes from the caller's visibility, not from a text mismatch.
    EXPECT_TRUE(get("/api/v1/search?q=%25", carol).data.toArray().isEmpty());  // not a member
}

// Checks that a leave-voice call removes only the caller's own occupancy, and only from the room
// named in the call.
TEST(VoiceLeave, LeavingWithdrawsOnlyTheCallersOwnOccupancy)
{
    LocalServer server({.demo = false,
                        .extraArgs = {"--livekit-url", "wss://media.example", "--livekit-api-key",
                                      "key1", "--livekit-api-secret", "secret1"},
                        .dataDir = {}});
    ASSERT_TRUE(server.start());
    const auto a = server.registerUser("ann", "ann@example.com", "password1");
    const auto b = server.registerUser("ben", "ben@example.com", "password1");
    const QString sid = server.createWorkspace(a.accessToken, "Voice");
    // The second user joins the first user's workspace, so both sockets see events from the same
    // voice channels.
    ASSERT_TRUE(server.joinWorkspace(sid, a.accessToken, b.accessToken));
    const auto voiceChannel = [&](const char *name) {
        return server
            .request("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(sid),
                     QJsonObject{{"name", name}, {"type", "voice"}, {"category_id", QJsonValue()}},
                     a.accessToken)
            .data.toObject()
            .value("id")
            .toString();
    };
    const QString room = voiceChannel("Room"), other = voiceChannel("Other");
    // Sends a POST to /api/v1/channels/<channel>/<what>, with no body, as the given token.
    const auto post = [&](const QString &channel, const char *what, const QString &token) {
        return server.request("POST", QStringLiteral("/api/v1/channels/%1/%2").arg(channel, what),
                              {}, token);
    };
    WsTestClient annSocket, benSocket;
    ASSERT_TRUE(annSocket.open(server.baseUrl(), a.accessToken));
    ASSERT_TRUE(benSocket.open(server.baseUrl(), b.accessToken));
    ASSERT_EQ(post(room, "join-voice", a.accessToken).status, 200);
    ASSERT_EQ(post(room, "join-voice", b.accessToken).status, 200);
    // The first user's own voice.joined arrives too, so the predicate selects the event for the
    // second user.
    ASSERT_TRUE(
        annSocket.waitFor("voice.joined", [&](auto &d) { return d.value("user_id") == b.userId; }));
    // Empties the buffer so the negative check below sees only events caused by the following
    // calls.
    annSocket.clear();

    // Leaving another room, or one that does not exist, changes nothing and
    // answers the same.
    EXPECT_EQ(post(other, "leave-voice", b.accessToken).status, 204);
    // An unknown channel id is answered with the same 204 as a real channel the caller is not in.
    EXPECT_EQ(post(QStringLiteral("nope"), "leave-voice", b.accessToken).status, 204);
    // Authentication is still enforced on leave: a bad token gets 401, not 204.
    EXPECT_EQ(post(room, "leave-voice", QStringLiteral("bad-token")).status, 401);
    // Within 300 ms, none of the three calls above may broadcast a leave.
    EXPECT_FALSE(annSocket.waitFor("voice.left", {}, 300));

    // This is the only call that removes an occupant, and it must name the leaving user and the
    // room.
    EXPECT_EQ(post(room, "leave-voice", b.accessToken).status, 204);
    const auto left = annSocket.waitFor("voice.left");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("user_id").toString(), b.userId);
    EXPECT_EQ(left->value("channel_id").toString(), room);
    // Ann is still there: a later socket is told so, and only about her.
    WsTestClient late;
    // Opened as the user who just left: the snapshot it gets must list only the remaining
    // occupant.
    ASSERT_TRUE(late.open(server.baseUrl(), b.accessToken));
    const auto snapshot = late.waitFor("voice.joined");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->value("user_id").toString(), a.userId);
    // A second snapshot event within 300 ms would mean the departed user was still listed.
    EXPECT_FALSE(late.waitFor("voice.joined", {}, 300));
}

} // namespace

namespace {

// Checks that a user whose last realtime socket closes is removed from the voice room without
// calling leave-voice.
TEST(VoiceLeave, ClosingTheLastSocketLeavesTheRoom)
{
    LocalServer server({.demo = false,
                        .extraArgs = {"--livekit-url", "wss://media.example", "--livekit-api-key",
                                      "key1", "--livekit-api-secret", "secret1"},
                        .dataDir = {}});
    ASSERT_TRUE(server.start());
    const auto a = server.registerUser("ann", "ann@example.com", "password1");
    const auto b = server.registerUser("ben", "ben@example.com", "password1");
    const QString sid = server.createWorkspace(a.accessToken, "Voice");
    ASSERT_TRUE(server.joinWorkspace(sid, a.accessToken, b.accessToken));
    const QString room =
        server
            .request(
                "POST", QStringLiteral("/api/v1/servers/%1/channels").arg(sid),
                QJsonObject{{"name", "Room"}, {"type", "voice"}, {"category_id", QJsonValue()}},
                a.accessToken)
            .data.toObject()
            .value("id")
            .toString();
    WsTestClient watcher;
    // The watcher belongs to the first user and stays open after the block, so it can observe the
    // leave.
    ASSERT_TRUE(watcher.open(server.baseUrl(), a.accessToken));
    {
        // The speaker is the second user's only socket. Both the watcher and the late socket
        // belong to the first user.
        WsTestClient speaker;
        ASSERT_TRUE(speaker.open(server.baseUrl(), b.accessToken));
        ASSERT_EQ(server
                      .request("POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(room),
                               {}, b.accessToken)
                      .status,
                  200);
        ASSERT_TRUE(watcher.waitFor("voice.joined"));
        // A socket opened later learns who is already in the room.
        WsTestClient late;
        ASSERT_TRUE(late.open(server.baseUrl(), a.accessToken));
        // A socket connected after the join receives the current occupant as a voice.joined
        // snapshot.
        const auto snapshot = late.waitFor("voice.joined");
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->value("user_id").toString(), b.userId);
        // Closing the second user's only socket is what must trigger the leave. When the block
        // ends, the destructors also abort the speaker and late sockets.
        speaker.socket().close();
    }
    // The leave is broadcast to the first user's sockets with the departing user and room.
    const auto left = watcher.waitFor("voice.left");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value("user_id").toString(), b.userId);
    EXPECT_EQ(left->value("channel_id").toString(), room);
}

} // namespace
