// What any client, signed in or not, can make the server hold and for how
// long: bodies refused from their head, head deadlines, idle and capped
// connections, answers in order, and log lines nobody can forge.
#include "RawConnection.h"
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

namespace {

QByteArray head(const QByteArray &method, const QByteArray &path, qint64 contentLength,
                const QString &token = {})
{
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty token means an anonymous request, so no Authorization line is written.
    if (!token.isEmpty())
        out += "Authorization: Bearer " + token.toUtf8() + "\r\n";
    out +=
        "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(contentLength) +
        "\r\n\r\n";
    return out;
}

// One row of the oversized-body table. The path and sign-in state choose the route and its limit,
// contentLength is the size announced but never sent, and status is the expected answer.
struct BodyCase {
    const char *name;
    const char *path;
    bool signedIn;
    qint64 contentLength;
    int status;
};

// GoogleTest calls PrintTo to show a parameter in failure output; printing only the name keeps
// that output short.
void PrintTo(const BodyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Combines the shared fixture, which supplies alice's token, with the BodyCase rows.
class OversizedBodies : public ServerFixture, public ::testing::WithParamInterface<BodyCase> {};

// The answer comes while the body is still unsent: the server never waits
// for (or buffers) bytes it would refuse.
TEST_P(OversizedBodies, AreRefusedFromTheHeadAlone)
{
    const BodyCase &c = GetParam();
    RawConnection raw;
    ASSERT_TRUE(raw.open(server.port()));
    // Only the head goes out; none of the body bytes announced in Content-Length are ever written.
    raw.write(head("POST", c.path, c.contentLength, c.signedIn ? alice.accessToken : QString()));
    // Waits up to 8000 ms. A server that waited for the body would give no answer, and the test
    // would fail here.
    const auto answer = raw.readAnswer(8000);
    ASSERT_TRUE(answer) << "no answer before the body was sent";
    EXPECT_EQ(answer->status, c.status) << answer->head.toStdString();
    // Even a refusal made from the head alone carries a JSON error message.
    EXPECT_FALSE(
        QJsonDocument::fromJson(answer->body).object().value("error").toString().isEmpty());
    EXPECT_TRUE(raw.waitClosed()); // the unread body makes the connection unusable
}

// The JSON row, at 1024 * 1024 + 1 = 1048577 bytes, is one byte past 1 MiB. The anonymous upload
// gets 401, not 413, so sign-in is checked before size on that route. The lambda names each
// instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, OversizedBodies,
    ::testing::Values(
        BodyCase{"anonymous_login", "/api/v1/auth/login", false, 2 * 1024 * 1024, 413},
        BodyCase{"json_route_signed_in", "/api/v1/servers", true, 1024 * 1024 + 1, 413},
        BodyCase{"anonymous_upload", "/api/v1/media/upload", false, 5 * 1024 * 1024, 401},
        BodyCase{"upload_over_limit", "/api/v1/media/upload", true, 200LL * 1024 * 1024, 413},
        BodyCase{"avatar_over_limit", "/api/v1/users/me/avatar", true, 200LL * 1024 * 1024, 413}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SlowClients, AHeadTrickledPastItsDeadlineIsCutOff)
{
    // A header deadline of 1 given on the command line; the 15000 ms wait below leaves ample room
    // over it.
    LocalServer server({.demo = false, .extraArgs = {"--header-timeout", "1"}, .dataDir = {}});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    RawConnection raw;
    ASSERT_TRUE(raw.open(server.port()));
    // Only the request line is sent; the blank line that would end the head never comes.
    raw.write("GET /api/v1/servers HTTP/1.1\r\n");
    // One header line every 200 ms: always active, never finished.
    QTimer trickle;
    // At most 100 filler lines, 200 ms apart, which is 20 s of trickling, longer than the 15000 ms
    // wait, so the stream never stops on its own before the check.
    int sent = 0;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        // Writing stops once the server has closed the socket.
        if (raw.socket().state() == QAbstractSocket::ConnectedState && sent < 100)
            raw.write("X-Filler-" + QByteArray::number(sent++) + ": x\r\n");
    });
    trickle.start(200);
    // The connection is cut although a byte arrives every 200 ms, so the deadline covers the whole
    // head and is not reset by activity.
    EXPECT_TRUE(raw.waitClosed(15000));
    // The server says 408 before closing rather than just dropping the connection.
    EXPECT_TRUE(raw.received().startsWith("HTTP/1.1 408")) << raw.received().toStdString();
}

TEST(SlowClients, AnIdleKeepAliveConnectionIsClosed)
{
    LocalServer server({.demo = false, .extraArgs = {"--idle-timeout", "1"}, .dataDir = {}});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    RawConnection raw;
    ASSERT_TRUE(raw.open(server.port()));
    // A complete anonymous request; its 401 shows that the connection was served and then left
    // open for keep-alive.
    raw.write("GET /api/v1/servers HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = raw.readAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    // No second request follows, so only the idle deadline can close the connection.
    EXPECT_TRUE(raw.waitClosed(15000));
}

TEST(SlowClients, StoppingWithConnectionsOpenExitsCleanly)
{
    // Open connections are torn down with the listener at shutdown; each one
    // gives its place back to the endpoint's counters as it goes.
    LocalServer server({.demo = false, .extraArgs = {}, .dataDir = {}});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    // Three connections are each served once and kept open, so the server still holds live
    // connections when it is stopped.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(held.back()->open(server.port()));
        held.back()->write("GET /api/v1/servers HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(held.back()->readAnswer());
    }
    // Shutdown has to finish with these connections still open.
    EXPECT_TRUE(server.stopCleanly());
}

TEST(SlowClients, ConnectionsAreCappedPerAddressAndInTotal)
{
    // Three per address and five in total, small enough to reach with a few sockets.
    LocalServer server(
        {.demo = false,
         .extraArgs = {"--max-connections-per-address", "3", "--max-connections", "5"},
         .dataDir = {}});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    std::vector<std::unique_ptr<RawConnection>> held;
    // Binds the client end to the given loopback address so that the server sees distinct client
    // addresses. Each connection is kept in held so that it stays open and counts.
    const auto openFrom = [&](const char *address) {
        held.push_back(std::make_unique<RawConnection>());
        return held.back()->open(server.port(), QHostAddress(QString::fromLatin1(address)));
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(openFrom("127.0.0.1"));
    // The fourth from the same address is answered 503 and closed at once.
    RawConnection extra;
    ASSERT_TRUE(extra.open(server.port(), QHostAddress(QStringLiteral("127.0.0.1"))));
    // No request is written: the 503 comes on connect alone.
    const auto refused = extra.readAnswer(8000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(extra.waitClosed());

    // Other addresses still get in, up to the total.
    ASSERT_TRUE(openFrom("127.0.0.2"));
    ASSERT_TRUE(openFrom("127.0.0.2"));
    RawConnection overTotal;
    ASSERT_TRUE(overTotal.open(server.port(), QHostAddress(QStringLiteral("127.0.0.3"))));
    const auto full = overTotal.readAnswer(8000);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 503);

    // A closed connection frees its place: a request from the first address works again.
    held.front()->socket().disconnectFromHost();
    held.erase(held.begin());
    std::optional<RawConnection::Answer> served;
    // The server may not have seen the close yet, so a 503 is retried up to 50 times, 100 ms
    // apart.
    for (int attempt = 0; attempt < 50 && (!served || served->status == 503); ++attempt) {
        RawConnection again;
        ASSERT_TRUE(again.open(server.port(), QHostAddress(QStringLiteral("127.0.0.1"))));
        again.write("GET /api/v1/servers HTTP/1.1\r\nHost: x\r\n\r\n");
        served = again.readAnswer(8000);
        if (served && served->status == 503)
            QTest::qWait(100);
    }
    ASSERT_TRUE(served);
    // A 401 instead of 503 means the request got past the connection limits and reached the route,
    // which wants sign-in.
    EXPECT_EQ(served->status, 401);
}

// The limit the server was started under, as the kernel reports it.
qint64 softOpenFileLimit(qint64 pid)
{
    // Reads the kernel's per-process limits file and returns -1 when it cannot be opened or lacks
    // the line.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return line.mid(26).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

TEST(SlowClients, TheServerRaisesItsOpenFileLimit)
{
    rlimit own{};
    // The child inherits the hard limit, so the test's own hard limit bounds what the server can
    // reach.
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    // With a hard limit of 256 or less the server could not exceed 256, and the check would prove
    // nothing.
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    QTemporaryDir dir;
    QProcess process;
    // Started with a low soft limit, as many systems set it.
    process.setChildProcessModifier([] {
        rlimit low{};
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    // Port 0 lets the system pick a free port, and the temporary directory keeps its data apart.
    process.start(LocalServer::binaryPath(), {"--listen", "127.0.0.1:0", "--data", dir.path()});
    // The first output shows that the server has started and set its limits.
    ASSERT_TRUE(process.waitForReadyRead(10000));
    // Read while the process is alive, because its /proc entry goes away once it exits.
    const qint64 soft = softOpenFileLimit(process.processId());
    process.terminate();
    process.waitForFinished(5000);
    // Anything above the 256 it was started with must have been raised by the server itself.
    EXPECT_GT(soft, 256);
}

// A login (answered after password hashing) and a quick request sent together:
// the answers come back in the order asked.
using Pipelining = ServerFixture;

TEST_F(Pipelining, RequestsAreAnsweredInOrder)
{
    // Bob's credentials as the fixture registered them; login is the slow request because of
    // password hashing.
    const QByteArray login = R"({"email":"bob@example.com","password":"password-b"})";
    RawConnection raw;
    ASSERT_TRUE(raw.open(server.port()));
    // All three requests go out in one write, the slow one first, so answers given as each
    // finishes would come out of order.
    raw.write(head("POST", "/api/v1/auth/login", login.size()) + login +
              "GET /api/v1/servers HTTP/1.1\r\nHost: x\r\n\r\n" +
              "GET /api/v1/users/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
              alice.accessToken.toUtf8() + "\r\n\r\n");
    const auto first = raw.readAnswer();
    const auto second = raw.readAnswer();
    const auto third = raw.readAnswer();
    ASSERT_TRUE(first && second && third);
    // The login (200), the anonymous request (401) and alice's request (200) come back in that
    // order.
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 401);
    EXPECT_EQ(third->status, 200);
    // Checking the username proves the third answer belongs to alice's request and was not swapped
    // with another.
    EXPECT_EQ(QJsonDocument::fromJson(third->body)
                  .object()
                  .value("data")
                  .toObject()
                  .value("username")
                  .toString(),
              QStringLiteral("alice"));
}

TEST(RequestLogLines, ControlCharactersInThePathCannotForgeALine)
{
    QTemporaryDir dir;
    QProcess process;
    // A plain process rather than LocalServer, so that its standard error, where request lines are
    // logged, can be read after exit.
    process.start(LocalServer::binaryPath(), {"--listen", "127.0.0.1:0", "--data", dir.path()});
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QByteArray line = process.readAllStandardOutput().trimmed();
    // The port is the number after the last colon of the first line the server prints.
    const quint16 port = static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
    ASSERT_NE(port, 0);
    // Percent-encoded LF, percent-encoded CRLF and a raw escape sequence, each trying to start a
    // fake line in the log.
    for (const QByteArray &target :
         {QByteArray("/a%0AGET%20/forged%20200%201ms"), QByteArray("/b%0D%0APOST%20/forged"),
          QByteArray("/c\x1b[2Jclear")}) {
        RawConnection raw;
        ASSERT_TRUE(raw.open(port));
        raw.write("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(raw.readAnswer());
    }
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
    const QByteArray log = process.readAllStandardError();
    // No log line may begin with the injected "GET /forged" or "POST /forged".
    EXPECT_FALSE(QRegularExpression(QStringLiteral("^(GET|POST) /forged"),
                                    QRegularExpression::MultilineOption)
                     .match(QString::fromUtf8(log))
                     .hasMatch())
        << log.toStdString();
    // No raw escape byte or carriage return may reach the log.
    EXPECT_FALSE(log.contains('\x1b'));
    EXPECT_FALSE(log.contains('\r'));
}

} // namespace

namespace {

TEST(SlowClients, ClosedRealtimeSocketsFreeTheirPlace)
{
    // A cap of two per address. Four sockets opened one after another pass only if each closed
    // socket gives its place back.
    LocalServer server(
        {.demo = false, .extraArgs = {"--max-connections-per-address", "2"}, .dataDir = {}});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const auto account = server.registerUser("sam", "sam@example.com", "password1");
    ASSERT_TRUE(account.ok());
    for (int i = 0; i < 4; ++i) {
        WsTestClient ws;
        bool opened = false;
        // The previous socket's place is freed once the server has seen it close.
        for (int attempt = 0; attempt < 50 && !opened; ++attempt) {
            opened = ws.open(server.baseUrl(), account.accessToken);
            if (!opened)
                QTest::qWait(100);
        }
        ASSERT_TRUE(opened) << "socket " << i;
        // The client closes and waits for the close to finish before the next socket tries.
        ws.socket().close();
        ASSERT_TRUE(ws.waitClosed());
    }
}

} // namespace
