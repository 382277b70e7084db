#include "FakeHttpServer.h"
#include "StateFixture.h"
#include "core/APIClient.h"
#include "core/WSClient.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

// Faults of the described behaviour that the state does not have: tokens
// sent to other hosts, late answers applied to what is open now, sends lost
// while the socket is down, typing names outliving their channel.

namespace {

const QByteArray kReplyJson =
    R"([{"id":"r1","channel_id":"c1","author":{"id":"u2","username":"bob"},"content":"<p>old</p>",
        "created_at":"2026-01-01T10:00:00Z","parent_id":"p1","reply_count":0,"reactions":[]}])";

// The address helpers with the session of StateFixture (http://chat.example.com:8765, "tok").
struct TokenCase {
    const char *path;
    const char *expected; // the address; "" for none
    bool carriesToken;    // whether its download gets the token in a header
};

class TokenOnlyToOwnServer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenOnlyToOwnServer, FileAddresses)
{
    StateFixture f;
    const TokenCase &c = GetParam();
    const auto url = f.state->fileURL(QString::fromUtf8(c.path));
    EXPECT_EQ(url ? url->toString() : QString(), QString::fromUtf8(c.expected));
    // The address itself never carries the token.
    if (url) {
        EXPECT_FALSE(url->toString().contains(QStringLiteral("tok")));
    }
    const QByteArray header = url ? f.state->fileAuthorization(*url) : QByteArray();
    EXPECT_EQ(header, c.carriesToken ? QByteArray("Bearer tok") : QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Mends, TokenOnlyToOwnServer,
    ::testing::Values(
        TokenCase{"/files/a.png", "http://chat.example.com:8765/files/a.png", true},
        TokenCase{"http://chat.example.com:8765/files/a.png",
                  "http://chat.example.com:8765/files/a.png", true},
        TokenCase{"HTTP://Chat.Example.com:8765/files/a.png",
                  "http://chat.example.com:8765/files/a.png", true},
        // only under /files/
        TokenCase{"/avatars/a.png", "http://chat.example.com:8765/avatars/a.png", false},
        // another host, another port, another scheme: no token
        TokenCase{"https://elsewhere.example/files/x.png", "https://elsewhere.example/files/x.png",
                  false},
        TokenCase{"http://chat.example.com:9999/files/x.png",
                  "http://chat.example.com:9999/files/x.png", false},
        TokenCase{"https://chat.example.com:8765/files/x.png",
                  "https://chat.example.com:8765/files/x.png", false},
        TokenCase{"http://chat.example.com.evil.example:8765/files/x.png",
                  "http://chat.example.com.evil.example:8765/files/x.png", false},
        // a host that merely ends with the server's, same port
        TokenCase{"http://evilchat.example.com:8765/files/x.png",
                  "http://evilchat.example.com:8765/files/x.png", false},
        // a subdomain of the server's host
        TokenCase{"http://files.chat.example.com:8765/files/x.png",
                  "http://files.chat.example.com:8765/files/x.png", false},
        // the host with a longer top-level domain
        TokenCase{"http://chat.example.community:8765/files/x.png",
                  "http://chat.example.community:8765/files/x.png", false},
        // user information that spells the server's host, before another host
        TokenCase{"http://chat.example.com:8765@evil.example:8765/files/x.png",
                  "http://chat.example.com:8765@evil.example:8765/files/x.png", false},
        TokenCase{"http://chat.example.com@evil.example:8765/files/x.png",
                  "http://chat.example.com@evil.example:8765/files/x.png", false},
        // user information before the server's own host: not an address it gives out
        TokenCase{"http://evil@chat.example.com:8765/files/x.png",
                  "http://evil@chat.example.com:8765/files/x.png", false},
        // only "http://" and "https://" are absolute: the rest is a server path, and
        // this one glued to the server address forms none
        TokenCase{"httpfiles/files/y.png", "", false}));

TEST(Mends, FileTokenNeedsASession)
{
    StateFixture f;
    const QUrl own(QStringLiteral("http://chat.example.com:8765/files/c.png"));
    EXPECT_EQ(f.state->fileAuthorization(own), QByteArray("Bearer tok"));
    f.signedIn = false;
    EXPECT_TRUE(f.state->fileAuthorization(own).isEmpty());
}

TEST(Mends, AvatarAddressesAreAbsoluteOnlyForWebSchemes)
{
    StateFixture f;
    EXPECT_EQ(f.state->avatarURL(QStringLiteral("https://cdn.example.org/a.png"))->toString(),
              QStringLiteral("https://cdn.example.org/a.png"));
    EXPECT_EQ(f.state->avatarURL(QStringLiteral("/avatars/a.png"))->toString(),
              QStringLiteral("http://chat.example.com:8765/avatars/a.png"));
    // Not an address of its own: glued to the server address it forms none.
    EXPECT_FALSE(f.state->avatarURL(QStringLiteral("httpd/avatars/a.png")).has_value());
}

TEST(Mends, TypingNamesAreClearedOnChannelAndConversationChange)
{
    StateFixture f;
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    const Channel c2 = StateFixture::channel(QStringLiteral("c2"), QStringLiteral("random"));
    f.state->setContentsForTesting({c1, c2}, c1, {});
    f.state->handle(QStringLiteral("typing"),
                    StateFixture::json(R"({"channel_id":"c1","user_id":"u2","username":"bob"})"));
    ASSERT_EQ(f.state->typingLabel(), QStringLiteral("bob is typing…"));
    f.state->selectChannel(c2); // the request fails (no server); the switch stands
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
    // The old timer does not come back to touch the new channel's list.
    f.state->handle(QStringLiteral("typing"),
                    StateFixture::json(R"({"channel_id":"c2","user_id":"u3","username":"carol"})"));
    f.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(f.state->typingUsers(), QStringList{QStringLiteral("carol")});

    DMConversation dm;
    dm.id = QStringLiteral("d1");
    dm.user = StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"));
    f.state->openDm(dm);
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
}

TEST(Mends, SendWhileSocketIsDownKeepsAnUnsentEchoToRetryOrDiscard)
{
    StateFixture f; // no socket connection at all
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    f.state->setContentsForTesting({c1}, c1, {});
    QSignalSpy unsent(f.state.get(), &AppState::unsentChanged);
    f.state->sendMessage(QStringLiteral("<p>hello</p>"), QStringLiteral("hello"), std::nullopt);
    ASSERT_EQ(f.state->messages().size(), 1);
    const QString id = f.state->messages().first().id;
    EXPECT_TRUE(f.state->isUnsent(id));
    EXPECT_EQ(unsent.count(), 1);

    // Retrying while still down changes nothing; discarding removes it.
    f.state->retryMessage(id);
    EXPECT_TRUE(f.state->isUnsent(id));
    f.state->discardMessage(id);
    EXPECT_TRUE(f.state->messages().isEmpty());
    EXPECT_FALSE(f.state->isUnsent(id));
}

class LateAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ws.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&ws, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *peer = ws.nextPendingConnection()) {
                peer->setParent(&ws); // handed over, not owned: deleted with the server
                QObject::connect(peer, &QWebSocket::binaryMessageReceived,
                                 [this](const QByteArray &frame) {
                                     frames.append(QJsonDocument::fromJson(frame).object());
                                 });
            }
        });
        f.session.serverURL = QStringLiteral("http://127.0.0.1:%1").arg(ws.serverPort());
        f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
    }

    FakeHttpServer http;
    QWebSocketServer ws{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QList<QJsonObject> frames;
    StateFixture f;
};

TEST_F(LateAnswers, ThreadAnswerAfterTheThreadClosedIsDropped)
{
    Message parent =
        StateFixture::message(QStringLiteral("p1"), QStringLiteral("c1"),
                              StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob")),
                              QStringLiteral("<p>hi</p>"));
    http.route("GET", QStringLiteral("/api/v1/messages/p1/thread"), FakeHttpResponse::held());
    auto pending = f.state->openThread(parent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 3000));
    f.state->closeThread();
    http.release(FakeHttpResponse::json(200, kReplyJson));
    QCoro::waitFor(std::move(pending));
    EXPECT_FALSE(f.state->threadParent().has_value());
    EXPECT_TRUE(f.state->threadMessages().isEmpty());
}

TEST_F(LateAnswers, HistoryOfAChannelLeftMeanwhileIsDropped)
{
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    const Channel c2 = StateFixture::channel(QStringLiteral("c2"), QStringLiteral("random"));
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"), FakeHttpResponse::held());
    http.route("GET", QStringLiteral("/api/v1/channels/c2/messages"),
               FakeHttpResponse::json(200, "[]"));
    auto first = f.state->selectChannel(c1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 3000));
    QCoro::waitFor(f.state->selectChannel(c2));
    http.release(FakeHttpResponse::json(
        200, R"([{"id":"m1","channel_id":"c1","author":{"id":"u2","username":"bob"},
                  "content":"<p>c1</p>","created_at":"2026-01-01T10:00:00Z","reply_count":0,
                  "reactions":[]}])"));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c2"));
    EXPECT_TRUE(f.state->messages().isEmpty()) << "c1's history must not show under c2";
}

TEST_F(LateAnswers, ConversationAnswersFollowTheConversationTheyBelongTo)
{
    DMConversation a;
    a.id = QStringLiteral("d1");
    a.user = StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"));
    DMConversation b = a;
    b.id = QStringLiteral("d2");
    http.route("GET", QStringLiteral("/api/v1/dm/d1/messages"), FakeHttpResponse::held());
    http.route("GET", QStringLiteral("/api/v1/dm/d2/messages"), FakeHttpResponse::json(200, "[]"));
    auto first = f.state->openDm(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 3000));
    QCoro::waitFor(f.state->openDm(b));
    http.release(FakeHttpResponse::json(
        200,
        R"([{"id":"x1","conversation_id":"d1","deleted":false,"author":{"id":"u2","username":"bob"},
                  "content":"<p>for d1</p>","created_at":"2026-01-01T10:00:00Z"}])"));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(f.state->activeConversation()->id, QStringLiteral("d2"));
    EXPECT_TRUE(f.state->dmMessages().isEmpty());

    // A message sent in d2 whose answer comes after the user went back to d1.
    http.route("POST", QStringLiteral("/api/v1/dm/d2/messages"), FakeHttpResponse::held());
    auto send = f.state->sendDm(QStringLiteral("<p>yo</p>"), QStringLiteral("yo"), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 3000));
    http.route("GET", QStringLiteral("/api/v1/dm/d1/messages"), FakeHttpResponse::json(200, "[]"));
    QCoro::waitFor(f.state->openDm(a));
    http.release(FakeHttpResponse::json(
        200,
        R"({"id":"y1","conversation_id":"d2","deleted":false,"author":{"id":"me","username":"meuser"},
                 "content":"<p>yo</p>","created_at":"2026-01-01T10:00:00Z"})"));
    QCoro::waitFor(std::move(send));
    EXPECT_TRUE(f.state->dmMessages().isEmpty()) << "d2's message must not show in d1";
}

TEST_F(LateAnswers, UnsentMessageIsSentAgainOnceTheSocketIsUp)
{
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    f.state->setContentsForTesting({c1}, c1, {});
    f.state->sendMessage(QStringLiteral("<p>later</p>"), QStringLiteral("later"), std::nullopt);
    const QString id = f.state->messages().first().id;
    ASSERT_TRUE(f.state->isUnsent(id));
    EXPECT_TRUE(frames.isEmpty());

    f.state->ws().start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->ws().isConnected(); }, 5000));
    f.state->retryMessage(id);
    EXPECT_FALSE(f.state->isUnsent(id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty(); }, 5000));
    EXPECT_EQ(frames.last().value(QStringLiteral("type")).toString(),
              QStringLiteral("message.send"));
    EXPECT_EQ(frames.last()[QStringLiteral("d")][QStringLiteral("content")].toString(),
              QStringLiteral("<p>later</p>"));
    EXPECT_EQ(f.state->messages().size(), 1) << "the echo stays until the server's copy arrives";

    // The server's copy replaces it in place.
    f.state->handle(QStringLiteral("message.new"),
                    StateFixture::json(R"({"id":"m9","channel_id":"c1",
                        "author":{"id":"me","username":"meuser"},"content":"<p>later</p>",
                        "created_at":"2026-01-01T10:00:00Z","reply_count":0,"reactions":[]})"));
    ASSERT_EQ(f.state->messages().size(), 1);
    EXPECT_EQ(f.state->messages().first().id, QStringLiteral("m9"));
}

TEST_F(LateAnswers, UnsentMessagesSurviveReopeningTheirChannel)
{
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    f.state->setContentsForTesting({c1}, c1, {});
    f.state->sendMessage(QStringLiteral("<p>keep me</p>"), QStringLiteral("keep me"), std::nullopt);
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"),
               FakeHttpResponse::json(200, "[]"));
    QCoro::waitFor(f.state->selectChannel(c1));
    ASSERT_EQ(f.state->messages().size(), 1);
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p>keep me</p>"));
    EXPECT_TRUE(f.state->isUnsent(f.state->messages().first().id));
}

TEST_F(LateAnswers, ADirectMessageWhoseSendFailedIsKeptToRetry)
{
    DMConversation withBob;
    withBob.id = QStringLiteral("d1");
    withBob.user = StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"));
    f.state->setConversationsForTesting({withBob}, withBob, {});
    const UploadedFile file{QStringLiteral("/files/a.pdf"), QStringLiteral("a.pdf"),
                            QStringLiteral("application/pdf"), 10};
    http.route("POST", QStringLiteral("/api/v1/dm/d1/messages"),
               FakeHttpResponse::json(500, R"({"error":"down"})"));
    QCoro::waitFor(f.state->sendDm(QStringLiteral("<p>keep</p>"), QStringLiteral("keep"), file));
    ASSERT_EQ(f.state->dmMessages().size(), 1);
    const DMMessage echo = f.state->dmMessages().first();
    EXPECT_TRUE(f.state->isUnsent(echo.id));
    EXPECT_EQ(echo.content, QStringLiteral("<p>keep</p>"));
    ASSERT_TRUE(echo.attachment.has_value());
    EXPECT_EQ(echo.attachment->filename, QStringLiteral("a.pdf"));

    // It survives reopening the conversation, and a retry that works puts
    // the server's copy in its place.
    http.route("GET", QStringLiteral("/api/v1/dm/d1/messages"), FakeHttpResponse::json(200, "[]"));
    QCoro::waitFor(f.state->openDm(withBob));
    ASSERT_EQ(f.state->dmMessages(), QList<DMMessage>{echo});
    http.route("POST", QStringLiteral("/api/v1/dm/d1/messages"),
               FakeHttpResponse::json(200, R"({"id":"y1","conversation_id":"d1","deleted":false,
                            "author":{"id":"me","username":"meuser"},"content":"<p>keep</p>",
                            "created_at":"2026-01-01T10:00:00Z"})"));
    f.state->retryMessage(echo.id);
    EXPECT_FALSE(f.state->isUnsent(echo.id));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.state->dmMessages().first().id == QStringLiteral("y1"); }, 3000));
    EXPECT_EQ(f.state->dmMessages().size(), 1);
    const auto posts = http.count("POST", QStringLiteral("/api/v1/dm/d1/messages"));
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(http.requests().last().body.contains("/files/a.pdf"));
}

// A message of a channel outside the open workspace counts and notifies,
// under its channel's name, once one of the user's workspaces is found to
// have that channel; one of a channel no workspace of the user's has changes
// nothing, and its channel is not asked about again.
TEST_F(LateAnswers, MessagesOfChannelsOutsideTheOpenWorkspaceAreCheckedFirst)
{
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    f.state->setContentsForTesting({c1}, c1, {});
    http.route("GET", QStringLiteral("/api/v1/servers"),
               FakeHttpResponse::json(200, R"([{"id":"s1","name":"Work","owner_id":"u2"},
                                              {"id":"s2","name":"Play","owner_id":"u2"}])"));
    http.route("GET", QStringLiteral("/api/v1/servers/s1"),
               FakeHttpResponse::json(200, R"({"channels":[],"categories":[],"members":[]})"));
    http.route("GET", QStringLiteral("/api/v1/servers/s2"),
               FakeHttpResponse::json(200, R"({"channels":[{"id":"c9","server_id":"s2",
                   "name":"ops","type":"text","position":0,"position_in_category":0}],
                   "categories":[],"members":[]})"));
    const auto post = [&](const char *channel) {
        f.state->handle(QStringLiteral("message.new"),
                        QJsonObject{{"id", QStringLiteral("n-%1").arg(channel)},
                                    {"channel_id", channel},
                                    {"author", QJsonObject{{"id", "bob"}, {"username", "bob"}}},
                                    {"content", "<p>hi</p>"}});
    };
    post("c9");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->unread().value("c9") == 1; }, 3000));
    ASSERT_EQ(f.notifier.entries.size(), 1);
    EXPECT_EQ(f.notifier.entries.first().title, QStringLiteral("bob in #ops"));

    post("cX");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return http.count("GET", QStringLiteral("/api/v1/servers/s2")) == 2; }, 3000));
    QTest::qWait(50);
    const int asked = http.count("GET", QStringLiteral("/api/v1/servers"));
    post("cX");
    QTest::qWait(50);
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/servers")), asked);
    EXPECT_EQ(f.state->unread().value("cX"), 0);
    EXPECT_EQ(f.notifier.entries.size(), 1);
}

} // namespace
