// What one realtime client can cost the server: a reader that stops reading
// is dropped, a burst of events does not hold up others, and every list
// answer is bounded.
#include "ServerFixture.h"
#include "StalledReader.h"
#include "WsTestClient.h"

#include "server/CorvalenServer.h"

#include <QTest>

namespace {

using RealtimeLimits = ServerFixture;

TEST_F(RealtimeLimits, AReaderThatStopsReadingIsDroppedNotBufferedForever)
{
    StalledReader stalled;
    ASSERT_TRUE(stalled.open(server.port(), bob.accessToken));
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    // 400 messages of 30,000 characters: far more than the kernel's buffers
    // and the server's per-socket cap together.
    const QString filler(30000, QLatin1Char('x'));
    for (int batch = 0; batch < 40; ++batch) {
        for (int i = 0; i < 10; ++i)
            a.send("message.send",
                   QJsonObject{{"channel_id", generalId}, {"content", "<p>" + filler + "</p>"}});
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(a.waitFor("message.new", {}, 15000)) << "batch " << batch;
    }
    qint64 received = 0;
    EXPECT_TRUE(stalled.drainUntilClosed(&received));
    EXPECT_LT(received, 400 * 30000);
    // The sender is unaffected.
    EXPECT_TRUE(a.isConnected());
}

// Frames larger than the HTTP front's read buffer are read whole: a message
// over the text limit is refused, whatever its size, and the socket goes on.
TEST_F(RealtimeLimits, AMessageOverTheTextLimitIsRefusedAndTheSocketGoesOn)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    for (const int characters : {40001, 65000, 66000, 200000}) {
        a.send("message.send", QJsonObject{{"channel_id", generalId},
                                           {"content", QString(characters, QLatin1Char('x'))}});
        const auto refusal = a.waitFor("error", {}, 10000);
        ASSERT_TRUE(refusal) << characters << " characters: no answer";
        EXPECT_EQ(refusal->value("code").toString(), "too_large") << characters;
        EXPECT_TRUE(refusal->value("message").toString().contains("40000")) << characters;
        a.send("message.send",
               QJsonObject{{"channel_id", generalId},
                           {"content", QStringLiteral("<p>after %1</p>").arg(characters)}});
        const auto next = a.waitFor("message.new", {}, 10000);
        ASSERT_TRUE(next) << "nothing delivered after " << characters << " characters";
        EXPECT_EQ(next->value("content").toString(),
                  QStringLiteral("<p>after %1</p>").arg(characters));
    }
}

// An event over the event limit is answered with the limit and the socket is
// closed; a frame the server will not even read closes it too, never leaving
// it half-read and silent.
TEST_F(RealtimeLimits, AnEventOverTheEventLimitIsAnsweredAndTheSocketClosed)
{
    struct Case {
        qsizetype bytes;
        bool answered; // small enough to be read whole and answered
    };
    for (const Case c : {Case{300 * 1024, true}, Case{3 * 1024 * 1024, false}}) {
        WsTestClient a;
        ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
        // One frame, not fragments.
        a.socket().setOutgoingFrameSize(8 * 1024 * 1024);
        const QString content(c.bytes, QLatin1Char('x'));
        a.send("message.send", QJsonObject{{"channel_id", generalId}, {"content", content}});
        ASSERT_TRUE(a.waitClosed(10000)) << c.bytes << " bytes: the socket stayed open";
        EXPECT_EQ(a.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData) << c.bytes;
        if (c.answered) {
            const auto refusal = a.waitFor("error", {}, 100);
            ASSERT_TRUE(refusal) << c.bytes;
            EXPECT_EQ(refusal->value("code").toString(), "too_large");
            EXPECT_TRUE(refusal->value("message").toString().contains("262144"))
                << refusal->value("message").toString().toStdString();
        }
    }
    // The server goes on serving others.
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    b.send("message.send",
           QJsonObject{{"channel_id", generalId}, {"content", "<p>still here</p>"}});
    EXPECT_TRUE(b.waitFor("message.new", {}, 10000));
}

TEST_F(RealtimeLimits, ABurstOfEventsDoesNotHoldUpOtherRequests)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    constexpr int kBurst = 3000;
    QByteArray burst;
    for (int i = 0; i < kBurst; ++i) {
        a.send("message.send", QJsonObject{{"channel_id", generalId},
                                           {"content", QStringLiteral("<p>%1</p>").arg(i)}});
    }
    // Handled a few at a time, the burst leaves room for a request from elsewhere.
    QTest::qWait(50);
    const auto reply = get(QStringLiteral("/api/v1/servers/%1").arg(serverId), bob);
    const int echoedBefore = a.pending("message.new");
    EXPECT_EQ(reply.status, 200);
    EXPECT_LT(echoedBefore, kBurst);
    // Nothing of the burst is lost.
    for (int i = echoedBefore; i < kBurst; ++i)
        ASSERT_TRUE(a.waitFor("message.new", {}, 20000)) << i;
}

TEST(ListBounds, ThreadsAndListsAnswerAtMostTheNewest500)
{
    using namespace corvalen::server;
    QTemporaryDir dir;
    QString token, threadId, serverId, userId;
    {
        ServerConfig config;
        config.dataDir = dir.path();
        CorvalenServer store(config);
        QString error;
        ASSERT_TRUE(store.openStorage(&error)) << error.toStdString();
        Transaction tx(store.db());
        userId = store.createUser("lou", "lou@example.com", "x", {}).value_or(QString());
        token = store.issueTokens(userId).accessToken;
        serverId = store.createWorkspace(userId, "Big", false).value_or(QString());
        const QString channel =
            store.createChannel(serverId, "general", "text", {}).value_or(QString());
        threadId = store.insertMessage(channel, userId, "<p>parent</p>", {})->id;
        for (int i = 0; i < 620; ++i) {
            store.insertMessage(channel, userId, QStringLiteral("<p>reply %1</p>").arg(i),
                                threadId);
            store.db().run(
                "INSERT INTO groups_ (id, server_id, name, color, created_by, seq) "
                "VALUES (?, ?, ?, '#000000', ?, ?)",
                {QStringLiteral("g%1").arg(i), serverId, QStringLiteral("G%1").arg(i), userId, i});
        }
        ASSERT_TRUE(tx.commit());
    }
    LocalServer server({.demo = false, .extraArgs = {}, .dataDir = dir.path()});
    ASSERT_TRUE(server.start());
    const auto thread =
        server.request("GET", QStringLiteral("/api/v1/messages/%1/thread").arg(threadId), {}, token)
            .data.toArray();
    ASSERT_EQ(thread.size(), 501);
    EXPECT_EQ(thread.first().toObject().value("id").toString(), threadId);
    EXPECT_EQ(thread.last().toObject().value("content").toString(),
              QStringLiteral("<p>reply 619</p>"));
    EXPECT_EQ(thread[1].toObject().value("content").toString(), QStringLiteral("<p>reply 120</p>"));
    EXPECT_EQ(
        server.request("GET", QStringLiteral("/api/v1/servers/%1/groups").arg(serverId), {}, token)
            .data.toArray()
            .size(),
        500);
}

} // namespace
