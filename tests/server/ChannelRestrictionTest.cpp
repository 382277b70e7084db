// Restricted channels: restriction outlives its principals, structure events
// reach only those who can see the channel, and guarding groups are for
// owners and admins.
#include "ServerFixture.h"
#include "WsTestClient.h"

namespace {

class ChannelRestriction : public ServerFixture {
protected:
    // Runs the base fixture first, then has alice bring carol into the workspace and create the
    // text channel "secret" that every test restricts. The new channel's id is read from the data
    // object of the reply.
    void SetUp() override
    {
        ServerFixture::SetUp();
        // Carol has to be a member so that her 403s in the tests come from the restriction and not
        // from being outside the workspace. Her later 200s depend on this too.
        ASSERT_TRUE(server.joinWorkspace(serverId, alice.accessToken, carol.accessToken));
        secretId =
            call("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(serverId),
                 QJsonObject{{"name", "secret"}, {"type", "text"}, {"topic", "plans"}}, alice)
                .data.toObject()
                .value("id")
                .toString();
        // An empty id means the channel was not created; the assertion stops SetUp so that no test
        // runs against an empty path.
        ASSERT_FALSE(secretId.isEmpty());
    }

    // Creates a group in the fixture's workspace as the given account and returns its id. It
    // returns an empty string when the reply has no data object with an id, as with a refused
    // request. The colour is fixed and never read.
    QString createGroup(const LocalServer::Account &who, const QString &name)
    {
        return call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(serverId),
                    QJsonObject{{"name", name}, {"color", "#112233"}}, who)
            .data.toObject()
            .value("id")
            .toString();
    }
    // Posts the member's user id to the group's members as `who` and returns only the HTTP status.
    // The tests expect 204 when the change is allowed and 403 when it is refused.
    int addToGroup(const QString &group, const LocalServer::Account &member,
                   const LocalServer::Account &who)
    {
        return call("POST",
                    QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(serverId, group),
                    QJsonObject{{"user_id", member.userId}}, who)
            .status;
    }
    // Replaces the channel's whole access list with the given principals, always acting as alice.
    // An empty array is what reopens the channel, as the first test shows.
    int restrictTo(const QString &channel, const QJsonArray &principals)
    {
        return call("PUT",
                    QStringLiteral("/api/v1/servers/%1/channels/%2/access").arg(serverId, channel),
                    QJsonObject{{"principals", principals}}, alice)
            .status;
    }
    // Builds one group entry for restrictTo; user entries are written inline where they are
    // needed.
    static QJsonObject group(const QString &id)
    {
        return QJsonObject{{"principal_type", "group"}, {"principal_id", id}};
    }
    // Reading the message list stands for seeing the channel: 200 means the account can read it
    // and 403 means it cannot.
    int historyStatus(const LocalServer::Account &who, const QString &channel)
    {
        return get(QStringLiteral("/api/v1/channels/%1/messages").arg(channel), who).status;
    }

    // Id of the channel created in SetUp, fresh for each test.
    QString secretId;
};

TEST_F(ChannelRestriction, DeletingTheLastGuardingGroupLeavesItToOwnersAndAdmins)
{
    // Alice creates the group, and only bob is added to it, so bob is the one reader who gets in
    // through it.
    const QString crew = createGroup(alice, "Crew");
    ASSERT_EQ(addToGroup(crew, bob, alice), 204);
    // From here the channel is readable through Crew, so bob gets 200 and carol, who is in no
    // group, gets 403.
    ASSERT_EQ(restrictTo(secretId, {group(crew)}), 204);
    ASSERT_EQ(historyStatus(bob, secretId), 200);
    ASSERT_EQ(historyStatus(carol, secretId), 403);

    // Bob's socket is opened before the delete so that the channel.deleted event meant for him can
    // be caught.
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    // Deleting the only group that guarded the channel does not reopen it: the restriction stays,
    // with no principals left.
    EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/servers/%1/groups/%2").arg(serverId, crew), {},
                   alice)
                  .status,
              204);
    // Bob, who read it through the group, loses it; nobody else gains it.
    EXPECT_TRUE(b.waitFor("channel.deleted", [&](const QJsonObject &d) {
        return d.value("id").toString() == secretId;
    }));
    // After the event bob is refused like carol, while alice, the owner, still reads. A reopened
    // channel would show up here as 200 for carol.
    EXPECT_EQ(historyStatus(bob, secretId), 403);
    EXPECT_EQ(historyStatus(carol, secretId), 403);
    EXPECT_EQ(historyStatus(alice, secretId), 200);

    // An owner opening it again is what makes it public.
    ASSERT_EQ(restrictTo(secretId, {}), 204);
    // Only an explicit empty access list makes the channel readable by an ordinary member such as
    // carol.
    EXPECT_EQ(historyStatus(carol, secretId), 200);
}

TEST_F(ChannelRestriction, AGroupThatGuardsAChannelIsChangedByOwnersAndAdminsOnly)
{
    // Bob, a plain member, creates the group himself; a non-empty id shows that members may do so.
    const QString bobs = createGroup(bob, "Bob's");
    ASSERT_FALSE(bobs.isEmpty());
    // Not guarding anything yet: its creator manages it.
    EXPECT_EQ(addToGroup(bobs, bob, bob), 204);
    // Once the group guards a channel, even its creator loses the right to change it, as the three
    // 403s below check.
    ASSERT_EQ(restrictTo(secretId, {group(bobs)}), 204);

    const QString members =
        QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(serverId, bobs);
    // Adding carol, removing himself and deleting the group are each refused for bob.
    EXPECT_EQ(addToGroup(bobs, carol, bob), 403);
    EXPECT_EQ(call("DELETE", members + "/" + bob.userId, {}, bob).status, 403);
    EXPECT_EQ(
        call("DELETE", QStringLiteral("/api/v1/servers/%1/groups/%2").arg(serverId, bobs), {}, bob)
            .status,
        403);
    // The refused calls left membership as it was: carol is still out and bob still reads.
    EXPECT_EQ(historyStatus(carol, secretId), 403);
    EXPECT_EQ(historyStatus(bob, secretId), 200);

    // The owner still can.
    EXPECT_EQ(addToGroup(bobs, carol, alice), 204);
    // Alice's addition takes effect at once: carol now reads through the group.
    EXPECT_EQ(historyStatus(carol, secretId), 200);
}

TEST_F(ChannelRestriction, StructureEventsOfARestrictedChannelReachOnlyItsReaders)
{
    // Only carol is named, so bob is a member of the workspace but not a reader of the channel.
    ASSERT_EQ(restrictTo(secretId,
                         {QJsonObject{{"principal_type", "user"}, {"principal_id", carol.userId}}}),
              204);
    // Both sockets open after the restriction and before the changes, so each can receive what the
    // PATCH and DELETE send.
    WsTestClient b, c;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    ASSERT_TRUE(c.open(server.baseUrl(), carol.accessToken));
    const QString channelPath =
        QStringLiteral("/api/v1/servers/%1/channels/%2").arg(serverId, secretId);
    // A rename and topic change of the restricted channel reach carol, a reader, as channel.moved
    // with its id.
    ASSERT_EQ(
        call("PATCH", channelPath, QJsonObject{{"name", "merger"}, {"topic", "buy-out"}}, alice)
            .status,
        200);
    EXPECT_TRUE(c.waitFor("channel.moved", [&](const QJsonObject &d) {
        return d.value("id").toString() == secretId;
    }));
    // Deleting it reaches carol as channel.deleted.
    ASSERT_EQ(call("DELETE", channelPath, {}, alice).status, 204);
    EXPECT_TRUE(c.waitFor("channel.deleted", [&](const QJsonObject &d) {
        return d.value("id").toString() == secretId;
    }));

    // A change everyone sees, sent last: once Bob has it, he has had the rest.
    ASSERT_EQ(call("PATCH",
                   QStringLiteral("/api/v1/servers/%1/channels/%2").arg(serverId, generalId),
                   QJsonObject{{"topic", "all hands"}}, alice)
                  .status,
              200);
    // The change to #general is made after the others, and a socket delivers its events in order,
    // so anything about secret sent to bob would already be queued when this arrives.
    ASSERT_TRUE(b.waitFor("channel.moved", [&](const QJsonObject &d) {
        return d.value("id").toString() == generalId;
    }));
    // Pending counts events of that type that bob's client holds and has not consumed; zero for
    // both means nothing about secret was sent to him.
    EXPECT_EQ(b.pending("channel.moved"), 0);
    EXPECT_EQ(b.pending("channel.deleted"), 0);
}

TEST(VoiceOccupancy, AMemberWhoLosesTheVoiceChannelLeavesIt)
{
    // Builds its own server instead of the fixture so that LiveKit settings can be passed on the
    // command line for the voice join below.
    LocalServer server({.demo = false,
                        .extraArgs = {"--livekit-url", "wss://media.example", "--livekit-api-key",
                                      "key1", "--livekit-api-secret", "secret1"},
                        .dataDir = {}});
    ASSERT_TRUE(server.start());
    // Two fresh accounts: the owner creates the workspace and the member joins it through the
    // owner.
    const auto owner = server.registerUser("ona", "ona@example.com", "password1");
    const auto member = server.registerUser("mel", "mel@example.com", "password1");
    const QString sid = server.createWorkspace(owner.accessToken, "Voice");
    ASSERT_TRUE(server.joinWorkspace(sid, owner.accessToken, member.accessToken));
    // The voice channel starts unrestricted, so the member is allowed to join it.
    const QString voice =
        server
            .request("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(sid),
                     QJsonObject{{"name", "Lounge"}, {"type", "voice"}}, owner.accessToken)
            .data.toObject()
            .value("id")
            .toString();
    // The member's socket is opened before joining so that voice.joined can be awaited on it.
    WsTestClient m;
    ASSERT_TRUE(m.open(server.baseUrl(), member.accessToken));
    ASSERT_EQ(server
                  .request("POST", QStringLiteral("/api/v1/channels/%1/join-voice").arg(voice), {},
                           member.accessToken)
                  .status,
              200);
    // Confirms the member is in the room before the restriction is applied.
    ASSERT_TRUE(m.waitFor("voice.joined"));

    // Restricted to the owner alone: the member is out of the room.
    ASSERT_EQ(server
                  .request("PUT",
                           QStringLiteral("/api/v1/servers/%1/channels/%2/access").arg(sid, voice),
                           QJsonObject{{"principals",
                                        QJsonArray{QJsonObject{{"principal_type", "user"},
                                                               {"principal_id", owner.userId}}}}},
                           owner.accessToken)
                  .status,
              204);
    // Restricting the channel alone removes the member: voice.left naming their user id arrives
    // without any leave request.
    EXPECT_TRUE(m.waitFor("voice.left", [&](const QJsonObject &d) {
        return d.value("user_id").toString() == member.userId;
    }));

    // A socket opened afterwards is not told the member is still there. The
    // error answer marks the end of what the server sends on connecting.
    WsTestClient o;
    // This socket opens only after the member has left, so any voice state it receives on
    // connecting comes from the server's current record.
    ASSERT_TRUE(o.open(server.baseUrl(), owner.accessToken));
    // An unknown event type is answered with an error after the connection-time messages, so the
    // error arriving means everything sent on connecting has been received.
    o.send("no.such.event", QJsonObject{});
    ASSERT_TRUE(o.waitFor("error"));
    // No voice.joined among those messages means the server no longer lists the member in the
    // channel.
    EXPECT_EQ(o.pending("voice.joined"), 0);
}

} // namespace
