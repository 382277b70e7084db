// What one realtime client can cost the server: a reader that stops reading
// is dropped, a burst of events does not hold up others, and every list
// answer is bounded.
#include "ServerFixture.h"
#include "WsTestClient.h"

#include "server/CorvalenServer.h"

#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using RealtimeLimits = ServerFixture;

// A WebSocket on a plain blocking socket, outside Qt's event loop: it
// completes its handshake and then reads nothing until told to.
class StalledReader {
public:
    ~StalledReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(quint16 port, const QString &token)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        const QByteArray request =
            "GET /ws?token=" + QUrl::toPercentEncoding(token) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(m_fd, request.constData(), static_cast<size_t>(request.size()), 0) !=
            request.size())
            return false;
        timeval timeout{15, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray head;
        char byte = 0;
        while (!head.endsWith("\r\n\r\n") && ::recv(m_fd, &byte, 1, 0) == 1)
            head += byte;
        return head.startsWith("HTTP/1.1 101");
    }

    // Reads everything; true when the server ended the connection (rather
    // than the wait running out).
    bool drainUntilClosed(qint64 *received)
    {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                *received += got;
                continue;
            }
            return got == 0 || errno == ECONNRESET;
        }
    }

private:
    int m_fd = -1;
};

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
