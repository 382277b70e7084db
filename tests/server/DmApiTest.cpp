/*
 * Exercises direct messages between the fixture's members: opening a conversation, sending and
 * listing messages, refusing outsiders and bad input, and relaying typing. Requests go through the
 * fixture's call and get, and the reply status and data are checked. WsTestClient sockets receive
 * the events; each is opened before the action whose event it awaits. Carol is not joined to the
 * workspace here, which is why she plays the outsider.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

namespace {

using DmApi = ServerFixture;

TEST_F(DmApi, OpeningTwiceGivesOneConversationAndMessagesReachBoth)
{
    // The same request is sent twice, with the other user and the workspace.
    const QJsonObject open{{"user_id", bob.userId}, {"server_id", serverId}};
    const auto first = call("POST", "/api/v1/dm", open, alice);
    ASSERT_EQ(first.status, 201);
    const auto second = call("POST", "/api/v1/dm", open, alice);
    // Opening again returns the existing conversation instead of creating another.
    EXPECT_EQ(second.data.toObject().value("id"), first.data.toObject().value("id"));
    const QString id = first.data.toObject().value("id").toString();
    // The user in the reply is the other party from the opener's side; bob's list below shows
    // alice.
    EXPECT_EQ(first.data.toObject().value("user").toObject().value("id").toString(), bob.userId);

    // Bob's socket is opened before the send so that dm.new reaches it.
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    const auto sent = call("POST", QStringLiteral("/api/v1/dm/%1/messages").arg(id),
                           QJsonObject{{"content", "<p>hi bob</p>"}}, alice);
    ASSERT_EQ(sent.status, 201);
    const auto message = sent.data.toObject();
    EXPECT_EQ(message.value("conversation_id").toString(), id);
    // The default is true, so a missing deleted field also fails.
    EXPECT_FALSE(message.value("deleted").toBool(true));
    const auto event = b.waitFor("dm.new");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->value("id"), message.value("id"));

    // Listing is filtered by workspace and gives one conversation, with the message just sent as
    // its last.
    const auto list =
        get(QStringLiteral("/api/v1/dm?server_id=%1").arg(serverId), bob).data.toArray();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value("user").toObject().value("id").toString(), alice.userId);
    EXPECT_EQ(list[0].toObject().value("last_message").toObject().value("content").toString(),
              QStringLiteral("<p>hi bob</p>"));
    EXPECT_EQ(get(QStringLiteral("/api/v1/dm/%1/messages").arg(id), bob).data.toArray().size(), 1);
}

TEST_F(DmApi, OutsidersCannotOpenOrReadConversations)
{
    // Carol is not in the workspace, so opening a conversation with her gives 404.
    EXPECT_EQ(call("POST", "/api/v1/dm",
                   QJsonObject{{"user_id", carol.userId}, {"server_id", serverId}}, alice)
                  .status,
              404);
    // A conversation with oneself is a bad request.
    EXPECT_EQ(call("POST", "/api/v1/dm",
                   QJsonObject{{"user_id", alice.userId}, {"server_id", serverId}}, alice)
                  .status,
              400);
    // A numeric user_id with no server_id is refused as malformed.
    EXPECT_EQ(call("POST", "/api/v1/dm", QJsonObject{{"user_id", 42}}, alice).status, 400);
    const auto opened = call("POST", "/api/v1/dm",
                             QJsonObject{{"user_id", bob.userId}, {"server_id", serverId}}, alice);
    const QString id = opened.data.toObject().value("id").toString();
    // Carol is not a party, so reading or posting gives 404.
    EXPECT_EQ(get(QStringLiteral("/api/v1/dm/%1/messages").arg(id), carol).status, 404);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/dm/%1/messages").arg(id),
                   QJsonObject{{"content", "<p>x</p>"}}, carol)
                  .status,
              404);
    // Empty content with no attachment gives 400.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/dm/%1/messages").arg(id),
                   QJsonObject{{"content", ""}}, alice)
                  .status,
              400);
}

TEST_F(DmApi, TypingInAConversationReachesTheOtherParty)
{
    const auto opened = call("POST", "/api/v1/dm",
                             QJsonObject{{"user_id", bob.userId}, {"server_id", serverId}}, alice);
    const QString id = opened.data.toObject().value("id").toString();
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    // The client sends dm.typing.start, and the other party receives it as dm.typing carrying the
    // sender's id.
    a.send("dm.typing.start", QJsonObject{{"conversation_id", id}});
    const auto typing = b.waitFor("dm.typing");
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->value("user_id").toString(), alice.userId);
}

} // namespace
