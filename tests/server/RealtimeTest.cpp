/*
 * Drives the realtime socket end to end: each test opens one WsTestClient per fixture account
 * (alice, bob, carol), sends typed events with a data object, and waits for the events the server
 * pushes back. Some tests then check the stored result through the REST helpers get and call.
 * Carol is refused with not_found when she sends to the general channel, so she serves as the user
 * without access to it. Several tests prove that an event never arrived by first waiting for a
 * later event from the same sender and then finding nothing of the unwanted type pending, which
 * relies on one connection's events arriving in order.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <QTest>

namespace {

using Realtime = ServerFixture;

// Builds the data of a message.send event with only channel and content, so the result is a plain
// channel message with no parent and no nonce.
QJsonObject send(const QString &channelId, const QString &content)
{
    return QJsonObject{{"channel_id", channelId}, {"content", content}};
}

// Only the token differs between the two opens: a forged one must make the handshake fail, while
// alice's token from the fixture must be accepted.
TEST_F(Realtime, HandshakeNeedsAValidToken)
{
    WsTestClient refused;
    EXPECT_FALSE(refused.open(server.baseUrl(), QStringLiteral("forged")));
    WsTestClient accepted;
    EXPECT_TRUE(accepted.open(server.baseUrl(), alice.accessToken));
}

TEST_F(Realtime, SentMessageComesBackToSenderAndReachesMembersOnly)
{
    WsTestClient a, b, c;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    ASSERT_TRUE(c.open(server.baseUrl(), carol.accessToken));
    const QString html = QStringLiteral("<p>hello <strong>team</strong></p>");
    a.send(QStringLiteral("message.send"), send(generalId, html));

    // The sender's own echo is awaited first, and its id becomes the reference that bob's copy
    // must match, showing that both see one stored message.
    const auto own = a.waitFor(QStringLiteral("message.new"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->value("content").toString(), html);
    EXPECT_EQ(own->value("channel_id").toString(), generalId);
    EXPECT_EQ(own->value("author").toObject().value("id").toString(), alice.userId);
    const auto other = b.waitFor(QStringLiteral("message.new"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->value("id"), own->value("id"));

    // Round trip on carol's socket: she gets her own error, never alice's message.
    c.send(QStringLiteral("message.send"), send(generalId, QStringLiteral("<p>x</p>")));
    // Carol is refused with not_found, the same answer as for a channel that does not exist.
    const auto error = c.waitFor(QStringLiteral("error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("code").toString(), QStringLiteral("not_found"));
    // Zero is meaningful only after the round trip above: alice's message was sent before carol's
    // event, so any copy of it would have been queued before the error.
    EXPECT_EQ(c.pending(QStringLiteral("message.new")), 0);

    // Bob's history holds exactly one message, so carol's refused send stored nothing.
    const auto history = get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), bob);
    ASSERT_EQ(history.data.toArray().size(), 1);
    EXPECT_EQ(history.data.toArray().first().toObject().value("content").toString(), html);
}

TEST_F(Realtime, TextAndBinaryFramesAreBothAccepted)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    // The last argument picks the frame kind: false sends a text frame and true a binary one, each
    // with its own content so the two echoes can be told apart.
    a.send(QStringLiteral("message.send"), send(generalId, QStringLiteral("<p>text</p>")), false);
    a.send(QStringLiteral("message.send"), send(generalId, QStringLiteral("<p>binary</p>")), true);
    // Each wait matches on content, so the check does not depend on which echo is handled first.
    EXPECT_TRUE(
        a.waitFor("message.new", [](auto &d) { return d.value("content") == "<p>text</p>"; }));
    EXPECT_TRUE(
        a.waitFor("message.new", [](auto &d) { return d.value("content") == "<p>binary</p>"; }));
}

// One malformed event: name labels the case, frame is the exact text sent, and code is the error
// code the server must answer.
struct BadFrame {
    const char *name;
    const char *frame;
    const char *code;
};

// googletest prints a parameter through PrintTo; printing only the name keeps failure output short
// instead of dumping the raw frame.
void PrintTo(const BadFrame &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the running-server fixture with a BadFrame parameter, so every case gets a fresh server
// and accounts.
class RealtimeBadFrame : public ServerFixture, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(RealtimeBadFrame, AnswersAnErrorEventAndKeepsTheConnection)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    QByteArray frame(GetParam().frame);
    // The general channel's id is only known at run time, so frames carry the placeholder GENERAL;
    // frames that use "nope" keep an id that matches no channel.
    frame.replace("GENERAL", generalId.toUtf8());
    // sendRaw passes the text through unchanged, so JSON that is broken or of the wrong shape
    // reaches the server as written.
    a.sendRaw(frame);
    const auto error = a.waitFor(QStringLiteral("error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("code").toString(), QString::fromLatin1(GetParam().code));
    EXPECT_FALSE(error->value("message").toString().isEmpty());
    // A valid send echoed after the error shows the connection survived the bad frame.
    a.send(QStringLiteral("message.send"), send(generalId, QStringLiteral("<p>still here</p>")));
    EXPECT_TRUE(a.waitFor(QStringLiteral("message.new")));
}

// Shape errors such as broken JSON, a top-level array, or a non-string type or content answer
// bad_request; an unknown event type answers unknown_event; references to a channel, parent or
// attachment that cannot be found answer not_found. The last lambda names each instance after its
// case, which is why the names use underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeBadFrame,
    ::testing::Values(
        BadFrame{"not_json", "{nope", "bad_request"}, BadFrame{"array", "[1,2]", "bad_request"},
        BadFrame{"numeric_type", R"({"type":5,"d":{}})", "bad_request"},
        BadFrame{"unknown_type", R"({"type":"launch.rocket","d":{}})", "unknown_event"},
        BadFrame{"content_number",
                 R"({"type":"message.send","d":{"channel_id":"GENERAL","content":5}})",
                 "bad_request"},
        BadFrame{"empty_message",
                 R"({"type":"message.send","d":{"channel_id":"GENERAL","content":"<p> </p>"}})",
                 "bad_request"},
        BadFrame{"unknown_channel",
                 R"({"type":"message.send","d":{"channel_id":"nope","content":"<p>x</p>"}})",
                 "not_found"},
        BadFrame{
            "unknown_parent",
            R"({"type":"message.send","d":{"channel_id":"GENERAL","content":"<p>x</p>","parent_id":"nope"}})",
            "not_found"},
        BadFrame{
            "foreign_attachment",
            R"({"type":"message.send","d":{"channel_id":"GENERAL","content":"","attachment_url":"/files/../../etc/passwd","attachment_name":"x","attachment_type":"text/plain"}})",
            "not_found"},
        BadFrame{"bad_status", R"({"type":"presence.update","d":{"status":"sleeping"}})",
                 "bad_request"},
        BadFrame{
            "nonce_number",
            R"({"type":"message.send","d":{"channel_id":"GENERAL","content":"<p>x</p>","nonce":5}})",
            "bad_request"},
        BadFrame{
            "nonce_too_long",
            R"({"type":"message.send","d":{"channel_id":"GENERAL","content":"<p>x</p>","nonce":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}})",
            "bad_request"},
        BadFrame{
            "nonce_markup",
            R"({"type":"message.send","d":{"channel_id":"GENERAL","content":"<p>x</p>","nonce":"<b>"}})",
            "bad_request"}),
    [](const auto &info) { return std::string(info.param.name); });

// A reply sent with parent_id is delivered as thread.new and raises the parent's reply_count, but
// it never appears as a channel message.
TEST_F(Realtime, ThreadReplyRaisesTheParentsReplyCount)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    a.send("message.send", send(generalId, "<p>parent</p>"));
    const auto parent = a.waitFor("message.new");
    ASSERT_TRUE(parent);
    const QString parentId = parent->value("id").toString();

    QJsonObject reply = send(generalId, "<p>reply</p>");
    reply.insert("parent_id", parentId);
    b.send("message.send", reply);
    const auto own = b.waitFor("thread.new");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->value("parent_id").toString(), parentId);
    EXPECT_EQ(own->value("content").toString(), QStringLiteral("<p>reply</p>"));
    // Alice learns of the reply through message.updated on the parent; the predicate skips updates
    // about any other message.
    const auto updated =
        a.waitFor("message.updated", [&](auto &d) { return d.value("id") == parentId; });
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->value("reply_count").toInt(), 1);
    EXPECT_EQ(a.pending("message.new"), 0); // a reply is not a channel message

    // The thread answer lists the parent first and then its replies, two entries here.
    const auto thread =
        get(QStringLiteral("/api/v1/messages/%1/thread").arg(parentId), alice).data.toArray();
    ASSERT_EQ(thread.size(), 2);
    EXPECT_EQ(thread[0].toObject().value("id").toString(), parentId);
    EXPECT_EQ(thread[1].toObject().value("content").toString(), QStringLiteral("<p>reply</p>"));
    // Channel history holds only the parent, now carrying reply_count 1.
    const auto history =
        get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), alice).data.toArray();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].toObject().value("reply_count").toInt(), 1);
}

// Alice owns the workspace, yet her edit of bob's message is forbidden: editing is the author's
// alone, while deleting is also open to the owner.
TEST_F(Realtime, OnlyTheAuthorEditsAndAdminsMayDelete)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    b.send("message.send", send(generalId, "<p>draft</p>"));
    const auto m = b.waitFor("message.new");
    ASSERT_TRUE(m);
    const QString id = m->value("id").toString();

    a.send("message.edit", QJsonObject{{"message_id", id}, {"content", "<p>hijack</p>"}});
    const auto refused = a.waitFor("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("code").toString(), QStringLiteral("forbidden"));

    b.send("message.edit", QJsonObject{{"message_id", id}, {"content", "<p>final</p>"}});
    // Alice receives bob's edit with the new content and a non-empty edited_at.
    const auto edited = a.waitFor("message.updated");
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->value("content").toString(), QStringLiteral("<p>final</p>"));
    EXPECT_FALSE(edited->value("edited_at").toString().isEmpty());

    a.send("message.delete", QJsonObject{{"message_id", id}}); // alice owns the workspace
    // The deleted event names both the message and its channel, and the history afterwards is
    // empty.
    const auto deleted = b.waitFor("message.deleted");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->value("message_id").toString(), id);
    EXPECT_EQ(deleted->value("channel_id").toString(), generalId);
    EXPECT_TRUE(get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), bob)
                    .data.toArray()
                    .isEmpty());
}

// Bob is a plain member, so deleting alice's message is forbidden to him.
TEST_F(Realtime, MemberCannotDeleteSomeoneElsesMessage)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    a.send("message.send", send(generalId, "<p>mine</p>"));
    const auto m = b.waitFor("message.new");
    ASSERT_TRUE(m);
    b.send("message.delete", QJsonObject{{"message_id", m->value("id")}});
    const auto refused = b.waitFor("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("code").toString(), QStringLiteral("forbidden"));
}

// A refusal names the nonce the refused event carried, so that the client
// knows which of its changes to take back; one without a nonce names none.
TEST_F(Realtime, ARefusalNamesTheNonceOfTheEventItRefuses)
{
    // Each case targets the missing id "nope", so every event is refused with not_found; the last
    // case carries no nonce.
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    const struct {
        const char *type;
        QJsonObject data;
        QString nonce;
    } cases[] = {
        {"message.edit",
         {{"message_id", "nope"}, {"content", "<p>x</p>"}, {"nonce", "e-1"}},
         "e-1"},
        {"message.delete", {{"message_id", "nope"}, {"nonce", "d-2"}}, "d-2"},
        {"reaction.add", {{"message_id", "nope"}, {"emoji", "👍"}, {"nonce", "r_3"}}, "r_3"},
        {"message.delete", {{"message_id", "nope"}}, QString()},
    };
    for (const auto &c : cases) {
        a.send(c.type, c.data);
        const auto refused = a.waitFor("error");
        ASSERT_TRUE(refused) << c.type;
        EXPECT_EQ(refused->value("code").toString(), QStringLiteral("not_found")) << c.type;
        EXPECT_EQ(refused->value("nonce").toString(), c.nonce) << c.type;
        // Checking the key, and not only its value, matters because a missing key also reads as an
        // empty string: the nonce-less refusal must leave the key out entirely.
        EXPECT_EQ(refused->contains("nonce"), !c.nonce.isEmpty()) << c.type;
    }
}

// Alice adds the same emoji twice and bob once, so the count must settle at 2; has_mine is worked
// out for each receiving socket.
TEST_F(Realtime, ReactionsCarryHasMinePerReader)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    a.send("message.send", send(generalId, "<p>react</p>"));
    const auto m = a.waitFor("message.new");
    ASSERT_TRUE(m);
    const QJsonObject reaction{{"message_id", m->value("id")}, {"emoji", "👍"}};
    a.send("reaction.add", reaction);
    a.send("reaction.add", reaction); // twice counts once
    b.send("reaction.add", reaction);
    // The predicate waits past the earlier updates for the one whose count reached 2; first()
    // assumes the message carries this one emoji only.
    const auto bothOnA = a.waitFor("reaction.updated", [](auto &d) {
        return d.value("reactions").toArray().first().toObject().value("count").toInt() == 2;
    });
    ASSERT_TRUE(bothOnA);
    EXPECT_TRUE(
        bothOnA->value("reactions").toArray().first().toObject().value("has_mine").toBool());
    ASSERT_TRUE(b.waitFor("reaction.updated", [](auto &d) {
        return d.value("reactions").toArray().first().toObject().value("count").toInt() == 2;
    }));
    // Clearing drops the updates already queued, so the waits below can only match updates caused
    // by the removal.
    a.clear();
    b.clear();

    // After alice removes hers the count is 1: bob's view still has has_mine true, because the
    // remaining reaction is his, while alice's view turns false.
    a.send("reaction.remove", reaction);
    const auto onB = b.waitFor("reaction.updated", [](auto &d) {
        return d.value("reactions").toArray().first().toObject().value("count").toInt() == 1;
    });
    ASSERT_TRUE(onB);
    EXPECT_TRUE(onB->value("reactions").toArray().first().toObject().value("has_mine").toBool());
    const auto onA = a.waitFor("reaction.updated", [](auto &d) {
        return d.value("reactions").toArray().first().toObject().value("count").toInt() == 1;
    });
    ASSERT_TRUE(onA);
    EXPECT_FALSE(onA->value("reactions").toArray().first().toObject().value("has_mine").toBool());
}

// Bob receives the typing event with alice's id, username and the channel.
TEST_F(Realtime, TypingReachesOthersButNotTheTypist)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    a.send("typing.start", QJsonObject{{"channel_id", generalId}});
    const auto typing = b.waitFor("typing");
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->value("user_id").toString(), alice.userId);
    EXPECT_EQ(typing->value("username").toString(), QStringLiteral("alice"));
    EXPECT_EQ(typing->value("channel_id").toString(), generalId);
    // A later event of alice's proves the typing event would have arrived first.
    a.send("message.send", send(generalId, "<p>done</p>"));
    ASSERT_TRUE(a.waitFor("message.new"));
    // By the time alice has her own later message back, a typing event for her would already be
    // queued, so zero shows the typist is not told.
    EXPECT_EQ(a.pending("typing"), 0);
}

// Bob's presence as seen by alice goes online on connect, then to the status he chooses, then
// offline once his socket closes.
TEST_F(Realtime, PresenceFollowsSocketsAndChosenStatus)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    {
        WsTestClient b;
        ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
        const auto online =
            a.waitFor("presence", [&](auto &d) { return d.value("user_id") == bob.userId; });
        ASSERT_TRUE(online);
        EXPECT_EQ(online->value("status").toString(), QStringLiteral("online"));
        b.send("presence.update", QJsonObject{{"status", "away"}});
        const auto away =
            a.waitFor("presence", [&](auto &d) { return d.value("user_id") == bob.userId; });
        ASSERT_TRUE(away);
        EXPECT_EQ(away->value("status").toString(), QStringLiteral("away"));
        // Bob's socket is closed, and his client is destroyed as the block ends; alice must then
        // see him go offline.
        b.socket().close();
    }
    const auto offline =
        a.waitFor("presence", [&](auto &d) { return d.value("user_id") == bob.userId; });
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->value("status").toString(), QStringLiteral("offline"));
}

// Logging out with bob's refresh token must close the socket he opened with that session's access
// token.
TEST_F(Realtime, SignOutClosesTheSessionsSockets)
{
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    call("POST", "/api/v1/auth/logout", QJsonObject{{"refresh_token", bob.refreshToken}}, bob);
    EXPECT_TRUE(b.waitClosed());
}

} // namespace
