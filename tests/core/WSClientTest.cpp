/*
 * Tests WSProtocol's pure helpers (building the address, parsing and encoding frames) through
 * tables, then drives a WSClient against a real QWebSocketServer on loopback. The fixture records
 * every peer, request URL and frame the server receives. It hands the client its token and server
 * text through lambdas that read fixture fields, so a test can change them between attempts. The
 * reconnect delay runs on a ManualClock, which tests advance by hand and whose pending waits they
 * count. Network waits use QTest::qWaitFor with a five second limit.
 */
#include "core/WSClient.h"
#include "core/AppInfo.h"
#include "core/WSProtocol.h"

#include "ManualClock.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// ---- address rule ----

struct AddressCase {
    // Becomes the suffix of the generated test name, so it must be a valid identifier and unique
    // within the table.
    const char *name;
    const char *server;
    const char *token;
    const char *expected; // empty: no address
};

class WSAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WSAddress, FollowsTheAddressRule)
{
    const AddressCase c = GetParam();
    // Version and platform are fixed here so the expected strings below can spell them out
    // literally.
    const auto url =
        WSProtocol::address(QString::fromUtf8(c.server), QString::fromUtf8(c.token),
                            QStringLiteral("3.0.70"), QStringLiteral("macOS (Apple Silicon)"));
    // Only the first character is tested, so an empty literal selects the branch where no address
    // may be produced.
    if (*c.expected == 0) {
        EXPECT_FALSE(url.has_value());
        return;
    }
    ASSERT_TRUE(url.has_value());
    // FullyEncoded makes spaces appear as %20 and escapes reserved characters in the token,
    // exactly as the table writes them.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), std::string(c.expected));
}

const AddressCase kAddresses[] = {
    {"HttpsWithPortAndPath", "https://chat.example.com:8443/chat", "abc",
     "wss://chat.example.com:8443/chat/ws?token=abc&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"HttpWithoutPath", "http://127.0.0.1:8765", "t",
     "ws://127.0.0.1:8765/ws?token=t&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"WssBecomesWs", "wss://host", "t",
     "ws://host/ws?token=t&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"TrailingSlashKept", "http://host/", "t",
     "ws://host//ws?token=t&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"ServerQueryReplaced", "http://host/p?x=1", "t",
     "ws://host/p/ws?token=t&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"BlanksAroundServerTextIgnored", "  http://host:9000 \n", "t",
     "ws://host:9000/ws?token=t&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"TokenCannotAddQueryItems", "http://host", "a&b=c+d#e",
     "ws://host/ws?token=a%26b%3Dc%2Bd%23e&v=3.0.70&os=macOS%20(Apple%20Silicon)"},
    {"NotAnAddress", "not a url at all", "t", ""},
    {"EmptyText", "", "t", ""},
};

// Names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(Servers, WSAddress, ::testing::ValuesIn(kAddresses),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- envelope ----

struct EnvelopeCase {
    const char *name;
    const char *frame;
    const char *type; // nullptr: skipped
    const char *data; // compact JSON of the payload
};

class WSEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(WSEnvelope, ParsesOrSkips)
{
    const EnvelopeCase c = GetParam();
    const auto envelope = WSProtocol::parse(QByteArray(c.frame));
    if (!c.type) {
        EXPECT_FALSE(envelope.has_value());
        return;
    }
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->type, QString::fromUtf8(c.type));
    // Compares the compact serialization of the payload so the expectation is a single text with
    // no whitespace to vary.
    EXPECT_EQ(QJsonDocument(envelope->data).toJson(QJsonDocument::Compact), QByteArray(c.data));
}

// A payload that is missing, null, an array or a scalar becomes an empty object. A type that is
// not a string, or is missing, skips the frame, as does JSON that is not an object and text that
// is not JSON.
const EnvelopeCase kEnvelopes[] = {
    {"Event", R"({"type":"typing","d":{"user_id":"u1"}})", "typing", R"({"user_id":"u1"})"},
    {"MissingPayload", R"({"type":"ping"})", "ping", "{}"},
    {"NullPayload", R"({"type":"x","d":null})", "x", "{}"},
    {"ArrayPayload", R"({"type":"x","d":[1,2]})", "x", "{}"},
    {"ScalarPayload", R"({"type":"x","d":"s"})", "x", "{}"},
    {"NumericType", R"({"type":5,"d":{}})", nullptr, nullptr},
    {"MissingType", R"({"d":{}})", nullptr, nullptr},
    {"NotAnObject", R"([{"type":"x"}])", nullptr, nullptr},
    {"NotJson", "hello", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Frames, WSEnvelope, ::testing::ValuesIn(kEnvelopes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WSProtocol, EncodesOneCompactEnvelope)
{
    QJsonObject data;
    data.insert(QStringLiteral("channel_id"), QStringLiteral("c1"));
    // "d" comes before "type" because QJsonObject keeps its keys sorted. The payload travels under
    // the key "d".
    EXPECT_EQ(WSProtocol::encode(QStringLiteral("typing.start"), data),
              QByteArray(R"({"d":{"channel_id":"c1"},"type":"typing.start"})"));
}

// ---- the connection, against a real WebSocket server on loopback ----

class WSClientServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<QWebSocketServer>(QStringLiteral("test"),
                                                    QWebSocketServer::NonSecureMode);
        // Port 0 lets the system pick a free port. serverText reads that port after listen
        // succeeds.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        QObject::connect(server.get(), &QWebSocketServer::newConnection, [this] {
            // Drains every pending connection, since one newConnection signal may stand for
            // several.
            while (QWebSocket *peer = server->nextPendingConnection()) {
                peers.append(peer);
                requests.append(peer->requestUrl());
                QObject::connect(peer, &QWebSocket::binaryMessageReceived,
                                 [this](const QByteArray &b) { received.append(b); });
                QObject::connect(peer, &QWebSocket::textMessageReceived,
                                 [this](const QString &t) { receivedText.append(t); });
            }
        });
        serverText = QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort());
    }

    // The server hands its connections over: they are not deleted with it.
    ~WSClientServer() override { qDeleteAll(peers); }

    std::unique_ptr<WSClient> makeClient()
    {
        // Both lambdas are evaluated when the client asks, not now. A change to token between
        // attempts therefore shows up in the next request URL.
        auto client = std::make_unique<WSClient>([this] { return token; },
                                                 [this] { return std::optional(serverText); },
                                                 nullptr, &clock);
        client->onEvent = [this](const QString &type, const QJsonObject &data) {
            events.append({type, data});
        };
        return client;
    }

    // True once at least n connections have arrived, false if five seconds pass first.
    bool waitForPeers(int n)
    {
        return QTest::qWaitFor([&] { return peers.size() >= n; }, 5000);
    }

    ManualClock clock; // drives the reconnect delay
    std::unique_ptr<QWebSocketServer> server;
    QString serverText;
    // Holds a space so the tests can check it arrives decoded intact. Resetting it means there is
    // no session.
    std::optional<QString> token = QStringLiteral("tok en");
    QList<QWebSocket *> peers;
    QList<QUrl> requests;
    QList<QByteArray> received;
    QStringList receivedText;
    QList<WSProtocol::Envelope> events;
};

// Query items must come in the order token, v, os, with the values AppInfo reports.
TEST_F(WSClientServer, ConnectsWithTokenVersionAndPlatform)
{
    auto client = makeClient();
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    const QUrl url = requests.first();
    EXPECT_EQ(url.path(), QStringLiteral("/ws"));
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], qMakePair(QStringLiteral("token"), QStringLiteral("tok en")));
    EXPECT_EQ(items[1], qMakePair(QStringLiteral("v"), AppInfo::version()));
    EXPECT_EQ(items[2], qMakePair(QStringLiteral("os"), AppInfo::platformName()));
    EXPECT_TRUE(client->isConnected());
}

// Of the five frames, "not json" and the binary frame with a numeric type are dropped, leaving
// exactly three events. The trailing "last" frame has no payload. Waiting for it confirms every
// earlier frame was handled, because frames are delivered in order.
TEST_F(WSClientServer, DeliversTextAndBinaryFramesAlikeAndSkipsMalformedOnes)
{
    auto client = makeClient();
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    QWebSocket *peer = peers.first();
    const QByteArray frame = R"({"type":"presence","d":{"user_id":"u","status":"away"}})";
    peer->sendTextMessage(QString::fromUtf8(frame));
    peer->sendTextMessage(QStringLiteral("not json"));
    peer->sendBinaryMessage(R"({"type":7,"d":{}})");
    peer->sendBinaryMessage(frame);
    peer->sendTextMessage(QStringLiteral(R"({"type":"last"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 3; }, 5000));
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].type, QStringLiteral("presence"));
    EXPECT_EQ(events[0].data, events[1].data);
    EXPECT_EQ(events[1].type, QStringLiteral("presence"));
    EXPECT_EQ(events[2].type, QStringLiteral("last"));
    EXPECT_TRUE(events[2].data.isEmpty());
    EXPECT_TRUE(client->isConnected()) << "malformed frames keep the connection";
}

// The client writes each event as a binary frame, so nothing should arrive on the text channel.
TEST_F(WSClientServer, SendsOneBinaryFramePerEvent)
{
    auto client = makeClient();
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    client->send(QStringLiteral("typing.start"),
                 {{QStringLiteral("channel_id"), QStringLiteral("c")}});
    client->send(QStringLiteral("channel.view"),
                 {{QStringLiteral("channel_id"), QStringLiteral("d")}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 5000));
    EXPECT_EQ(received[0], QByteArray(R"({"d":{"channel_id":"c"},"type":"typing.start"})"));
    EXPECT_EQ(received[1], QByteArray(R"({"d":{"channel_id":"d"},"type":"channel.view"})"));
    EXPECT_TRUE(receivedText.isEmpty());
}

TEST_F(WSClientServer, SendWhileDisconnectedIsDropped)
{
    auto client = makeClient();
    client->send(QStringLiteral("typing.start"), {}); // not started: nothing to write to
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    client->send(QStringLiteral("after"), {});
    // Only the frame sent after the connection opened may arrive. The earlier send leaves no
    // trace.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
    EXPECT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].contains("after"));
}

// isConnected turns true as soon as start() runs, before the handshake ends. Sends made in that
// window are held and then written in the order given.
TEST_F(WSClientServer, EventsSentDuringTheHandshakeGoOutInOrderOnceItCompletes)
{
    auto client = makeClient();
    client->start();
    ASSERT_TRUE(client->isConnected()) << "the socket is started, its handshake still running";
    client->send(QStringLiteral("first"), {});
    client->send(QStringLiteral("second"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 5000));
    EXPECT_TRUE(received[0].contains("first"));
    EXPECT_TRUE(received[1].contains("second"));
}

// A second start() while one is under way opens nothing new. The 300 ms wait gives a duplicate
// connection time to show up.
TEST_F(WSClientServer, StartTwiceOpensOneConnection)
{
    auto client = makeClient();
    client->start();
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    QTest::qWait(300);
    EXPECT_EQ(peers.size(), 1);
}

// After the drop, one attempt is armed 3000 ms out. Advancing 2999 ms fires nothing, and the final
// 1 ms starts it. The token lambda is asked again, so the second request carries "renewed".
// isConnectedChanged fires three times in all.
TEST_F(WSClientServer, ReconnectsThreeSecondsAfterADrop)
{
    auto client = makeClient();
    QSignalSpy connectedChanges(client.get(), &WSClient::isConnectedChanged);
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    token = QStringLiteral("renewed"); // asked again before the next attempt
    peers.first()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isConnected(); }, 5000));
    EXPECT_EQ(clock.nextDueIn(), 3000ms);
    clock.advance(2999ms);
    EXPECT_FALSE(client->isConnected()) << "no attempt before the delay is over";
    clock.advance(1ms);
    EXPECT_TRUE(client->isConnected()) << "the next attempt started";
    ASSERT_TRUE(waitForPeers(2));
    EXPECT_EQ(QUrlQuery(requests[1]).queryItemValue(QStringLiteral("token")),
              QStringLiteral("renewed"));
    EXPECT_EQ(connectedChanges.size(), 3); // true, false, true
}

// With nothing listening, isConnected is still true right after start and must fall back to false
// within two seconds.
TEST_F(WSClientServer, RefusedConnectionEndsTheAttempt)
{
    server->close(); // nothing listens on the port any more
    auto client = makeClient();
    client->start();
    EXPECT_TRUE(client->isConnected()) << "connected as soon as the socket is started";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !client->isConnected(); }, 2000));
}

// Without a token, no socket is opened. Each elapsed 3000 ms delay arms exactly one new wait, so
// one wait stays pending.
TEST_F(WSClientServer, WithoutSessionNothingConnects)
{
    token.reset();
    auto client = makeClient();
    client->start();
    QTest::qWait(300);
    EXPECT_FALSE(client->isConnected());
    EXPECT_TRUE(peers.isEmpty());
    clock.advance(3000ms);
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(clock.pending(), 1) << "it keeps trying after each delay";
}

// A start without a token arms a 3000 ms wait instead of connecting. A token set before it expires
// is used by that attempt.
TEST_F(WSClientServer, FirstAttemptAfterSignInConnects)
{
    token.reset();
    auto client = makeClient();
    client->start();
    EXPECT_EQ(clock.nextDueIn(), 3000ms) << "the next attempt waits for the delay";
    token = QStringLiteral("fresh"); // signed in meanwhile
    clock.advance(3000ms);
    ASSERT_TRUE(waitForPeers(1));
    EXPECT_EQ(QUrlQuery(requests[0]).queryItemValue(QStringLiteral("token")),
              QStringLiteral("fresh"));
}

// Destruction must not emit isConnectedChanged or arm a reconnect. The size check covers a
// disconnected signal delivered before the spy could wait.
TEST_F(WSClientServer, DestroyingTheClientWhileConnectedClosesTheSocketAndEndsTheLoop)
{
    auto client = makeClient();
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    QSignalSpy closed(peers.first(), &QWebSocket::disconnected);
    QSignalSpy changes(client.get(), &WSClient::isConnectedChanged);
    client.reset();
    EXPECT_EQ(changes.size(), 0) << "the loop touched the client during its destruction";
    EXPECT_EQ(clock.pending(), 0) << "the loop ended without arming a reconnect";
    EXPECT_TRUE(closed.size() > 0 || closed.wait(5000)) << "the server sees the socket go";
}

// Destroying the client must cancel the one armed reconnect wait, leaving none pending.
TEST_F(WSClientServer, DestroyingTheClientWhileWaitingToReconnectCancelsTheWait)
{
    auto client = makeClient();
    client->start();
    ASSERT_TRUE(waitForPeers(1));
    peers.first()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isConnected(); }, 5000));
    ASSERT_EQ(clock.pending(), 1);
    client.reset();
    EXPECT_EQ(clock.pending(), 0);
}

} // namespace
