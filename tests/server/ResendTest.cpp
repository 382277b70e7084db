/*
 * Checks that a nonce makes a resent message idempotent for its sender: over the socket for
 * channel messages and thread replies, and over REST for direct messages. withNonce builds the
 * message.send data, and each test compares the ids of the first and the repeated answers, then
 * counts what was stored through REST. A nonce belongs to one sender, so the same value from
 * someone else, or a message without a nonce, is stored anew.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <QTest>

namespace {

using Resend = ServerFixture;

// Same message.send data as a plain send, plus the nonce that the server matches on a resend.
QJsonObject withNonce(const QString &channelId, const QString &content, const QString &nonce)
{
    return QJsonObject{{"channel_id", channelId}, {"content", content}, {"nonce", nonce}};
}

// A client that lost the echo of a message sends it again under the same
// nonce: the message is stored once, the others see it once, and the sender
// gets its echo (with the nonce) both times.
TEST_F(Resend, ASecondSendWithTheSameNonceIsNotStoredTwice)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    const QString nonce = QStringLiteral("3f2a9c1e-0b7d-4e55-9a61-2c8d1e0f7a44");
    a.send("message.send", withNonce(generalId, "<p>once</p>", nonce));
    const auto first = a.waitFor("message.new");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value("nonce").toString(), nonce);
    // The resend's echo must carry the first message's id and the same nonce.
    a.send("message.send", withNonce(generalId, "<p>once</p>", nonce));
    const auto again = a.waitFor("message.new");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("id"), first->value("id"));
    EXPECT_EQ(again->value("nonce").toString(), nonce);

    ASSERT_TRUE(b.waitFor("message.new"));
    // Waiting 200 ms gives a second broadcast time to reach bob; none must be pending by then.
    QTest::qWait(200);
    EXPECT_EQ(b.pending("message.new"), 0);
    EXPECT_EQ(get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), bob)
                  .data.toArray()
                  .size(),
              1);

    // The nonce is the sender's own: the same one from bob is a new message,
    // and a message without one is always new.
    b.send("message.send", withNonce(generalId, "<p>bob</p>", nonce));
    // Bob reuses alice's nonce and gets a different id, because the match is per sender.
    const auto bobs =
        b.waitFor("message.new", [](auto &d) { return d.value("content") == "<p>bob</p>"; });
    ASSERT_TRUE(bobs);
    EXPECT_NE(bobs->value("id"), first->value("id"));
    // Two identical sends without a nonce must each be echoed, so both are stored.
    for (int i = 0; i < 2; ++i)
        a.send("message.send", QJsonObject{{"channel_id", generalId}, {"content", "<p>plain</p>"}});
    EXPECT_TRUE(
        a.waitFor("message.new", [](auto &d) { return d.value("content") == "<p>plain</p>"; }));
    EXPECT_TRUE(
        a.waitFor("message.new", [](auto &d) { return d.value("content") == "<p>plain</p>"; }));
}

TEST_F(Resend, ThreadRepliesAreRecognisedToo)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    a.send("message.send", QJsonObject{{"channel_id", generalId}, {"content", "<p>parent</p>"}});
    const auto parent = a.waitFor("message.new");
    ASSERT_TRUE(parent);
    QJsonObject reply = withNonce(generalId, "<p>reply</p>", "r-1");
    reply.insert("parent_id", parent->value("id"));
    a.send("message.send", reply);
    const auto first = a.waitFor("thread.new");
    ASSERT_TRUE(first);
    a.send("message.send", reply);
    const auto again = a.waitFor("thread.new");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value("id"), first->value("id"));
    // The thread is read back and the matching replies counted: 1 means the resend stored nothing
    // new.
    const auto thread = get(
        QStringLiteral("/api/v1/messages/%1/thread").arg(parent->value("id").toString()), alice);
    int replies = 0;
    for (const auto &m : thread.data.toArray())
        replies += m.toObject().value("content").toString() == "<p>reply</p>";
    EXPECT_EQ(replies, 1);
}

TEST_F(Resend, DirectMessagesAnswerTheStoredMessage)
{
    const auto opened = call("POST", "/api/v1/dm",
                             QJsonObject{{"user_id", bob.userId}, {"server_id", serverId}}, alice);
    // Opening a direct message with bob inside the workspace answers 201 with the conversation's
    // id.
    ASSERT_EQ(opened.status, 201);
    const QString path =
        QStringLiteral("/api/v1/dm/%1/messages").arg(opened.data.toObject().value("id").toString());
    const QJsonObject body{{"content", "<p>hi</p>"}, {"nonce", "dm_1"}};
    const auto first = call("POST", path, body, alice);
    ASSERT_EQ(first.status, 201);
    EXPECT_EQ(first.data.toObject().value("nonce").toString(), QStringLiteral("dm_1"));
    const auto again = call("POST", path, body, alice);
    // The repeat answers 200, not 201, with the stored message's id, and bob's history still holds
    // one message.
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.data.toObject().value("id"), first.data.toObject().value("id"));
    EXPECT_EQ(get(path, bob).data.toArray().size(), 1);

    // Each bad nonce must be rejected with 400: a number, an empty string, 65 characters, one with
    // a space, and one with a non-ASCII letter.
    for (const QJsonValue &bad : {QJsonValue(7), QJsonValue(""), QJsonValue(QString(65, 'a')),
                                  QJsonValue("a b"), QJsonValue("é")})
        EXPECT_EQ(
            call("POST", path, QJsonObject{{"content", "<p>x</p>"}, {"nonce", bad}}, alice).status,
            400)
            << QJsonDocument(QJsonObject{{"n", bad}}).toJson().toStdString();
}

} // namespace
