/*
 * Exercises APIClient against FakeHttpServer on loopback, driving its coroutines to completion
 * with QCoro::waitFor. The fixture configures the server's base address with the tokens old-access
 * and old-refresh and hooks onTokensRefreshed and onUnauthorized to record when a refresh lands
 * and when the session is given up. Groups cover address resolution, request headers and bodies,
 * unwrapping of the answer envelope, transport failures, refreshing after a 401 and repeating the
 * request, multipart uploads, redirects, and destroying the client mid-request. Many tests read
 * server.requests() in arrival order to tell which token each request carried.
 */
#include "core/APIClient.h"

#include "FakeHttpServer.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Login and refresh answer; its new-access and new-refresh tokens let a test tell a repeated
// request from its first attempt.
const QByteArray kAuthAnswer =
    R"({"access_token":"new-access","refresh_token":"new-refresh","user_id":"u1",)"
    R"("username":"ann","role":"member","expires_at":"2030-01-01T00:00:00Z"})";

class APIClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        api.configure(server.baseUrl(), QStringLiteral("old-access"),
                      QStringLiteral("old-refresh"));
        // Records how many requests the server had seen when the new token arrived, so a test can
        // prove the callback ran before the repeated request went out.
        api.onTokensRefreshed = [this](const AuthResponse &a) {
            refreshedTokens.append(a.accessToken);
            requestsAtRefreshCallback = server.requests().size();
        };
        api.onUnauthorized = [this] { ++unauthorized; };
    }

    APIResult<QByteArray> get(const QString &path)
    {
        // Runs send to completion with GET and no body; the unwrapped payload bytes or the error
        // come back.
        return QCoro::waitFor(api.send(QStringLiteral("GET"), path));
    }

    // Waits until the server has seen `n` requests in all.
    void waitForRequests(int n)
    {
        // qWaitFor keeps the event loop running while it polls, so the server can accept and
        // record requests; after 5 s the ASSERT fails and reports the count reached.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() >= n; }, 5000))
            << server.requests().size();
    }

    FakeHttpServer server;
    APIClient api;
    QStringList refreshedTokens;
    // Stays -1 when the refresh callback never ran.
    qsizetype requestsAtRefreshCallback = -1;
    int unauthorized = 0;
};

} // namespace

// --- configure --------------------------------------------------------------

struct ConfigureCase {
    const char *base;
    const char *path;
    const char *expected; // "" when no server is configured
};

class APIClientConfigure : public ::testing::TestWithParam<ConfigureCase> {};

// An empty optional from resolve means no usable server and is compared as an empty string.
TEST_P(APIClientConfigure, NormalisesTheBaseAndResolvesPaths)
{
    APIClient api;
    // Only the base is set; both tokens are left absent.
    api.configure(QString::fromUtf8(GetParam().base), std::nullopt, std::nullopt);
    const auto url = api.resolve(QString::fromUtf8(GetParam().path));
    // FullyEncoded shows the address as it would go out, escapes included.
    EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded).toStdString() : std::string(),
              GetParam().expected);
}

// Traced: surrounding whitespace and trailing slashes are trimmed; a path on the base such as
// /base is replaced, not joined; an already encoded query stays as sent; a stray % becomes %25 and
// a space %20; a blank base or a port above 65535 yields no address.
INSTANTIATE_TEST_SUITE_P(
    Cases, APIClientConfigure,
    ::testing::Values(ConfigureCase{" http://chat.example:8765///", "/api/v1/x",
                                    "http://chat.example:8765/api/v1/x"},
                      ConfigureCase{"http://chat.example:8765", "/api/v1/x",
                                    "http://chat.example:8765/api/v1/x"},
                      ConfigureCase{"\n\thttps://h/base/ \r\n", "/api/v1/x?q=a%20b",
                                    "https://h/api/v1/x?q=a%20b"},
                      ConfigureCase{"http://h/", "%zz odd", "http://h/%25zz%20odd"},
                      ConfigureCase{"", "/api/v1/x", ""}, ConfigureCase{"   ", "/api/v1/x", ""},
                      ConfigureCase{"http://h:99999999", "/api/v1/x", ""}));

TEST(APIClientDefaults, TimeOutsAreFifteenAndSixtySeconds)
{
    APIClient api;
    EXPECT_EQ(api.requestTimeout(), std::chrono::seconds(15));
    EXPECT_EQ(api.uploadTimeout(), std::chrono::seconds(60));
}

// Both send and upload fail locally with status 0 while no base is set, before any request.
TEST(APIClientNoServer, FailsBeforeSendingAnything)
{
    APIClient api;
    const auto result = QCoro::waitFor(api.send(QStringLiteral("GET"), QStringLiteral("/x")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::client(0, QStringLiteral("No server configured")));
    const auto upload = QCoro::waitFor(api.upload<UploadedFile>(
        QStringLiteral("/api/v1/media/upload"), "abc", QStringLiteral("a.txt"),
        QStringLiteral("text/plain"), QStringLiteral("file")));
    ASSERT_FALSE(upload.ok());
    EXPECT_EQ(upload.error().message, QStringLiteral("No server configured"));
}

// A file: base is refused as a bad response, so no local file is read through the client.
TEST(APIClientNoServer, NonHttpAddressIsABadResponseAndReadsNothing)
{
    APIClient api;
    api.configure(QStringLiteral("file:///etc"), QStringLiteral("t"), std::nullopt);
    const auto result =
        QCoro::waitFor(api.send(QStringLiteral("GET"), QStringLiteral("/etc/hostname")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::client(0, QStringLiteral("Bad response")));
}

// --- request shape ------------------------------------------------------------

TEST_F(APIClientTest, EveryRequestCarriesJsonContentTypeAndTheBearer)
{
    server.route("POST", QStringLiteral("/api/v1/things"), FakeHttpResponse::json(200, "{}"));
    server.route("GET", QStringLiteral("/api/v1/things"), FakeHttpResponse::json(200, "[]"));
    QJsonObject body{{QStringLiteral("channel_id"), QStringLiteral("c1")},
                     {QStringLiteral("n"), 2}};
    ASSERT_TRUE(
        QCoro::waitFor(api.send(QStringLiteral("POST"), QStringLiteral("/api/v1/things"), body))
            .ok());
    ASSERT_TRUE(get(QStringLiteral("/api/v1/things")).ok());

    ASSERT_EQ(server.requests().size(), 2);
    const auto &post = server.requests()[0];
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Authorization"), "Bearer old-access");
    // The POST body is compact JSON; the GET sends no body yet still carries the JSON content
    // type.
    EXPECT_EQ(post.body, R"({"channel_id":"c1","n":2})");
    const auto &getRequest = server.requests()[1];
    EXPECT_EQ(getRequest.header("Content-Type"), "application/json");
    EXPECT_TRUE(getRequest.body.isEmpty());
}

TEST_F(APIClientTest, BearerHeaderFollowsTheHeldToken)
{
    server.route("GET", QStringLiteral("/a"), FakeHttpResponse::json(200, "{}"));
    // Reconfiguring replaces the fixture's tokens: nullopt leaves no token and so no header, while
    // an empty string is still a held token and sends a bare Bearer.
    api.configure(server.baseUrl(), std::nullopt, std::nullopt);
    ASSERT_TRUE(get(QStringLiteral("/a")).ok());
    api.configure(server.baseUrl(), QString(), std::nullopt);
    ASSERT_TRUE(get(QStringLiteral("/a")).ok());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer");
}

// --- envelope -------------------------------------------------------------------

struct EnvelopeCase {
    const char *name;
    int status;
    const char *body;
    const char *payload; // expected on success
    const char *error;   // expected message on failure, nullptr on success
};

class APIClientEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(APIClientEnvelope, UnwrapsPayloadsAndNamesErrors)
{
    const auto &c = GetParam();
    // unwrap is called directly with a body and a status, without the network.
    const auto result = APIClient::unwrap(QByteArray(c.body), c.status);
    if (c.error) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), APIError::http(c.status, QString::fromUtf8(c.error)));
    } else {
        ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
        EXPECT_EQ(result.value().toStdString(), std::string(c.payload));
    }
}

// Traced: a data member is lifted out and re-serialised compactly, while bodies without one pass
// through byte for byte, spaces included; an empty body becomes {}; a 2xx body that is not JSON is
// kept as text. On failure the message comes from a string error, then a string message, and
// otherwise is HTTP followed by the status.
INSTANTIATE_TEST_SUITE_P(
    Cases, APIClientEnvelope,
    ::testing::Values(
        EnvelopeCase{"DataArray", 200, R"({"data": [1, {"a": 2}]})", R"([1,{"a":2}])", nullptr},
        EnvelopeCase{"BareArray", 200, R"([1, 2])", R"([1, 2])", nullptr},
        EnvelopeCase{"ObjectWithoutData", 201, R"({"id": "x"})", R"({"id": "x"})", nullptr},
        EnvelopeCase{"NoContent", 204, "", "{}", nullptr},
        EnvelopeCase{"EmptyBody", 200, "", "{}", nullptr},
        EnvelopeCase{"DataNull", 200, R"({"data":null})", "null", nullptr},
        EnvelopeCase{"DataString", 200, R"({"data":"hi"})", R"("hi")", nullptr},
        EnvelopeCase{"NotJson", 200, "plain", "plain", nullptr},
        EnvelopeCase{"ErrorString", 404, R"({"error":"Channel not found"})", nullptr,
                     "Channel not found"},
        EnvelopeCase{"MessageString", 404, R"({"message":"Gone away"})", nullptr, "Gone away"},
        EnvelopeCase{"ErrorBeforeMessage", 400, R"({"error":"first","message":"second"})", nullptr,
                     "first"},
        EnvelopeCase{"Html", 404, "<html>nope</html>", nullptr, "HTTP 404"},
        EnvelopeCase{"ErrorObject", 404, R"({"error":{"code":1}})", nullptr, "HTTP 404"},
        EnvelopeCase{"ErrorObjectMessageString", 502, R"({"error":{},"message":"down"})", nullptr,
                     "down"},
        EnvelopeCase{"EmptyErrorBody", 500, "", nullptr, "HTTP 500"}),
    [](const auto &info) { return std::string(info.param.name); });

// A 403 keeps its status and text and does not count as a sign-out.
TEST_F(APIClientTest, ErrorStatusThroughTheNetworkKeepsStatusAndText)
{
    server.route("GET", QStringLiteral("/api/v1/x"),
                 FakeHttpResponse::json(403, R"({"error":"Forbidden here"})"));
    const auto result = get(QStringLiteral("/api/v1/x"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::http(403, QStringLiteral("Forbidden here")));
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(APIClientTest, GetDecodesTheUnwrappedPayload)
{
    server.route("GET", QStringLiteral("/api/v1/users/me"),
                 FakeHttpResponse::json(200, R"({"data":{"id":"u1","username":"ann",
                                                "manual_status":"busy"}})"));
    // get<T> decodes the payload left after unwrapping, so the fields inside data are read
    // directly.
    const auto profile = QCoro::waitFor(api.get<Profile>(QStringLiteral("/api/v1/users/me")));
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ(profile->manualStatus, QStringLiteral("busy"));

    server.route("GET", QStringLiteral("/api/v1/users/me"),
                 FakeHttpResponse::json(200, R"({"id":"u1"})"));
    // Without data the whole object is decoded; a missing username gives a Decoding error naming
    // type and field.
    const auto bad = QCoro::waitFor(api.get<Profile>(QStringLiteral("/api/v1/users/me")));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, APIError::Kind::Decoding);
    EXPECT_EQ(bad.error().message, QStringLiteral("Profile.username: missing"));
}

// --- transport failures -----------------------------------------------------------

TEST(APIClientTransport, RefusedConnectionPassesThroughWithoutCallbacks)
{
    // The probe frees its system-chosen port when it goes out of scope, so connecting there is
    // expected to be refused.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    APIClient api;
    int unauthorized = 0;
    api.onUnauthorized = [&] { ++unauthorized; };
    api.configure(QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("t"),
                  QStringLiteral("r"));
    const auto result = QCoro::waitFor(api.send(QStringLiteral("GET"), QStringLiteral("/x")));
    ASSERT_FALSE(result.ok());
    // A transport failure has status 0, the network error code and a non-empty message, and does
    // not sign out.
    EXPECT_EQ(result.error().kind, APIError::Kind::Transport);
    EXPECT_EQ(result.error().status, 0);
    EXPECT_EQ(result.error().networkError, int(QNetworkReply::ConnectionRefusedError));
    EXPECT_FALSE(result.error().message.isEmpty());
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(APIClientTest, SilentServerTimesOut)
{
    // The held answer never comes, so the 300 ms request time-out decides.
    api.setTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    server.route("GET", QStringLiteral("/slow"), FakeHttpResponse::held());
    const auto result = get(QStringLiteral("/slow"));
    ASSERT_FALSE(result.ok());
    // The time-out shows as a transport error with its own message.
    EXPECT_TRUE(result.error().isTransport());
    EXPECT_EQ(result.error().message, QStringLiteral("The request timed out."));
}

// --- refresh and retry --------------------------------------------------------------

TEST_F(APIClientTest, A401IsRefreshedOnceAndRepeatedWithTheNewToken)
{
    // The first GET answers 401 and every later one succeeds, so the client sees one 401 and then
    // the payload.
    server.routeOnce("GET", QStringLiteral("/api/v1/servers"),
                     FakeHttpResponse::json(401, R"({"error":"expired"})"));
    server.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(200, "[]"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kAuthAnswer));

    const auto result = get(QStringLiteral("/api/v1/servers"));
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(result.value(), "[]");
    // Three requests in order: the first attempt, the refresh, the repetition.
    ASSERT_EQ(server.requests().size(), 3);
    // The refresh body holds only the refresh token.
    EXPECT_EQ(server.requests()[1].body, R"({"refresh_token":"old-refresh"})");
    // The bearer header goes on every request while a token is held.
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer old-access");
    EXPECT_EQ(server.requests()[2].header("Authorization"), "Bearer new-access");
    EXPECT_EQ(refreshedTokens, QStringList{QStringLiteral("new-access")});
    EXPECT_EQ(requestsAtRefreshCallback, 2); // before the repetition went out
    EXPECT_EQ(api.accessToken(), QStringLiteral("new-access"));
    // Both tokens are replaced from the refresh answer.
    EXPECT_EQ(api.refreshToken(), QStringLiteral("new-refresh"));
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(APIClientTest, A401OnAnAuthPathNeverRefreshes)
{
    // Login is an auth path: its 401 is returned as is and counts as one sign-out, with no refresh
    // tried.
    server.route("POST", QStringLiteral("/api/v1/auth/login"),
                 FakeHttpResponse::json(401, R"({"error":"Invalid credentials"})"));
    const auto result =
        QCoro::waitFor(api.login(server.baseUrl(), QStringLiteral("a@b.c"), QStringLiteral("pw")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::http(401, QStringLiteral("Invalid credentials")));
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 0);
    EXPECT_EQ(unauthorized, 1);
    // The sign-in body holds exactly email and password.
    EXPECT_EQ(server.requests()[0].body, R"({"email":"a@b.c","password":"pw"})");
}

TEST_F(APIClientTest, LoginStoresTheTokensWithoutTheRefreshCallback)
{
    server.route("POST", QStringLiteral("/api/v1/auth/login"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    // A trailing slash on the base is accepted; the login request carries no bearer even though
    // the fixture holds old-access, and storing its tokens does not call onTokensRefreshed.
    const auto result = QCoro::waitFor(api.login(server.baseUrl() + QStringLiteral("/"),
                                                 QStringLiteral("a"), QStringLiteral("b")));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->userId, QStringLiteral("u1"));
    EXPECT_EQ(api.accessToken(), QStringLiteral("new-access"));
    EXPECT_EQ(api.refreshToken(), QStringLiteral("new-refresh"));
    EXPECT_TRUE(refreshedTokens.isEmpty());
    EXPECT_FALSE(server.requests()[0].hasHeader("Authorization"));
}

TEST_F(APIClientTest, RejectedRefreshSignsOutOnceAndFailsWithItsError)
{
    // Every GET answers 401 and the refresh is refused.
    server.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(401, "{}"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(401, R"({"error":"Refresh token revoked"})"));
    // The refresh's own error is returned, the session is given up once, and the original request
    // is not repeated.
    const auto result = get(QStringLiteral("/api/v1/servers"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::http(401, QStringLiteral("Refresh token revoked")));
    EXPECT_EQ(unauthorized, 1);
    EXPECT_EQ(server.count("GET", QStringLiteral("/api/v1/servers")), 1);
}

TEST_F(APIClientTest, RepetitionAnswered401AgainSignsOut)
{
    // Every GET answers 401, the repetition included.
    server.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(401, "{}"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    // The repetition's 401 is final: one refresh only, no loop, and one sign-out.
    const auto result = get(QStringLiteral("/api/v1/servers"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().status, 401);
    EXPECT_EQ(server.count("GET", QStringLiteral("/api/v1/servers")), 2);
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    EXPECT_EQ(unauthorized, 1);
}

TEST_F(APIClientTest, RepetitionFailingOtherwiseKeepsTheSession)
{
    // The repetition fails with 500: that error is returned while the new session is kept.
    server.routeOnce("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(401, "{}"));
    server.route("GET", QStringLiteral("/api/v1/servers"),
                 FakeHttpResponse::json(500, R"({"error":"boom"})"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    const auto result = get(QStringLiteral("/api/v1/servers"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::http(500, QStringLiteral("boom")));
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(APIClientTest, WithoutARefreshTokenA401SignsOut)
{
    // With no refresh token a 401 fails at once as a client error, without a refresh request.
    api.configure(server.baseUrl(), QStringLiteral("old-access"), std::nullopt);
    server.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(401, "{}"));
    const auto result = get(QStringLiteral("/api/v1/servers"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::client(401, QStringLiteral("Not authenticated")));
    EXPECT_EQ(unauthorized, 1);
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 0);
}

TEST_F(APIClientTest, ConcurrentUnauthorizedRequestsShareOneRefresh)
{
    // Each path answers 401 once and then echoes its own path as a JSON string, so each result
    // shows which request it came back from.
    for (const char *path : {"/api/v1/a", "/api/v1/b", "/api/v1/c"}) {
        server.routeOnce("GET", QString::fromLatin1(path), FakeHttpResponse::json(401, "{}"));
        server.route("GET", QString::fromLatin1(path),
                     FakeHttpResponse::json(200, QByteArray("\"") + path + "\""));
    }
    // The refresh is held open so all three 401s arrive while it is pending.
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::held());

    // The tasks start at once: their requests go out before any waitFor.
    auto a = api.send(QStringLiteral("GET"), QStringLiteral("/api/v1/a"));
    auto b = api.send(QStringLiteral("GET"), QStringLiteral("/api/v1/b"));
    auto c = api.send(QStringLiteral("GET"), QStringLiteral("/api/v1/c"));
    waitForRequests(4); // three 401s and one refresh
    // One held request means the three 401s joined one refresh rather than each starting their
    // own.
    ASSERT_EQ(server.heldCount(), 1);
    // isRefreshing reports the pending refresh and turns false once it has settled, as checked at
    // the end.
    EXPECT_TRUE(api.isRefreshing());
    server.release(FakeHttpResponse::json(200, kAuthAnswer));

    const auto ra = QCoro::waitFor(a);
    const auto rb = QCoro::waitFor(b);
    const auto rc = QCoro::waitFor(c);
    ASSERT_TRUE(ra.ok() && rb.ok() && rc.ok());
    EXPECT_EQ(ra.value(), R"("/api/v1/a")");
    EXPECT_EQ(rb.value(), R"("/api/v1/b")");
    EXPECT_EQ(rc.value(), R"("/api/v1/c")");
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    EXPECT_EQ(unauthorized, 0);
    EXPECT_EQ(refreshedTokens.size(), 1);
    // Requests from index 4 on are the three repetitions, each with the new token.
    for (const auto &r : server.requests().mid(4))
        EXPECT_EQ(r.header("Authorization"), "Bearer new-access") << r.target.toStdString();
    EXPECT_FALSE(api.isRefreshing());
}

TEST_F(APIClientTest, ConcurrentRequestsFailWithTheSharedRefreshError)
{
    // Every GET answers 401, so each needs the refresh.
    for (const char *path : {"/api/v1/a", "/api/v1/b"})
        server.route("GET", QString::fromLatin1(path), FakeHttpResponse::json(401, "{}"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::held());

    auto a = api.send(QStringLiteral("GET"), QStringLiteral("/api/v1/a"));
    auto b = api.send(QStringLiteral("GET"), QStringLiteral("/api/v1/b"));
    waitForRequests(3);
    // Both requests get the same refresh error: one sign-out and no repetition.
    server.release(FakeHttpResponse::json(401, R"({"error":"revoked"})"));

    const auto ra = QCoro::waitFor(a);
    const auto rb = QCoro::waitFor(b);
    ASSERT_FALSE(ra.ok());
    ASSERT_FALSE(rb.ok());
    EXPECT_EQ(ra.error(), APIError::http(401, QStringLiteral("revoked")));
    EXPECT_EQ(rb.error(), ra.error());
    EXPECT_EQ(unauthorized, 1);
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    EXPECT_EQ(server.requests().size(), 3); // nothing repeated
}

TEST_F(APIClientTest, A401ArrivingAfterTheRefreshRepeatsWithoutAnother)
{
    // b was sent with the old token but its 401 arrives after a's refresh.
    server.routeOnce("GET", QStringLiteral("/api/v1/a"), FakeHttpResponse::json(401, "{}"));
    server.route("GET", QStringLiteral("/api/v1/a"), FakeHttpResponse::json(200, "1"));
    // b's first answer is held, so its 401 can be released only after a's refresh has finished.
    server.routeOnce("GET", QStringLiteral("/api/v1/b"), FakeHttpResponse::held());
    server.route("GET", QStringLiteral("/api/v1/b"), FakeHttpResponse::json(200, "2"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kAuthAnswer));

    auto b = api.send(QStringLiteral("GET"), QStringLiteral("/api/v1/b"));
    waitForRequests(1);
    ASSERT_TRUE(get(QStringLiteral("/api/v1/a")).ok());
    // This late 401 answers a request sent with old-access; a new token is already held, so b is
    // repeated with it and no second refresh goes out.
    server.release(FakeHttpResponse::json(401, "{}"));
    const auto rb = QCoro::waitFor(b);
    ASSERT_TRUE(rb.ok());
    // b gets its second route's answer, which shows it was repeated.
    EXPECT_EQ(rb.value(), "2");
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(APIClientTest, DirectRefreshWithoutTokenIsNotAuthenticated)
{
    api.configure(server.baseUrl(), std::nullopt, std::nullopt);
    // refreshAccessToken fails locally when no refresh token is held.
    const auto result = QCoro::waitFor(api.refreshAccessToken());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::client(401, QStringLiteral("Not authenticated")));
    EXPECT_TRUE(server.requests().isEmpty());
}

// --- uploads ---------------------------------------------------------------------------

TEST_F(APIClientTest, UploadBodyIsExactlyTheFivePieces)
{
    server.route("POST", QStringLiteral("/api/v1/media/upload"),
                 FakeHttpResponse::json(201, R"({"url":"/files/1","filename":"a.bin",
                                               "content_type":"application/x","size_bytes":3})"));
    // NUL, CR and LF in the file show that its bytes go into the body unchanged.
    const QByteArray file("\x00\r\n", 3);
    const auto result = QCoro::waitFor(api.upload<UploadedFile>(
        QStringLiteral("/api/v1/media/upload"), file, QStringLiteral("a.bin"),
        QStringLiteral("application/x"), QStringLiteral("file")));
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(result->sizeBytes, 3);

    const auto &request = server.requests().at(0);
    // The boundary is Boundary- followed by five upper-case hex groups of 8, 4, 4, 4 and 12
    // digits.
    const QRegularExpression type(QStringLiteral(
        "^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-"
        "[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = type.match(QString::fromLatin1(request.header("Content-Type")));
    ASSERT_TRUE(match.hasMatch()) << request.header("Content-Type").toStdString();
    const QByteArray boundary = match.captured(1).toLatin1();
    // The five pieces: opening boundary, Content-Disposition, Content-Type with its blank line,
    // file bytes, and the closing boundary with its two trailing dashes.
    const QByteArray expected = "--" + boundary + "\r\n" +
                                "Content-Disposition: form-data; name=\"file\"; "
                                "filename=\"a.bin\"\r\n"
                                "Content-Type: application/x\r\n\r\n" +
                                file + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(request.body, expected);
    EXPECT_EQ(request.header("Authorization"), "Bearer old-access");
}

TEST(APIClientMultipart, NamesCannotBreakOutOfTheirHeader)
{
    // Quote, CR and LF in name, filename and content type are written as %22, %0D and %0A, so no
    // value can end its header line or start another.
    const QByteArray body =
        APIClient::multipartBody("B", "x", QStringLiteral("evil\".png\r\nX-Injected: 1"),
                                 QStringLiteral("image/png\r\nY: 2"), QStringLiteral("fi\"le\n"));
    EXPECT_EQ(body, QByteArray("--B\r\n"
                               "Content-Disposition: form-data; name=\"fi%22le%0A\"; "
                               "filename=\"evil%22.png%0D%0AX-Injected: 1\"\r\n"
                               "Content-Type: image/png%0D%0AY: 2\r\n\r\n"
                               "x\r\n--B--\r\n"));
    // Other characters stay as given (UTF-8).
    EXPECT_TRUE(APIClient::multipartBody("B", "", QStringLiteral("résumé 'v2'.pdf"),
                                         QStringLiteral("a/b"), QStringLiteral("file"))
                    .contains("filename=\"r\xc3\xa9sum\xc3\xa9 'v2'.pdf\""));
}

// An upload's 401 is returned as is: no refresh, no sign-out.
TEST_F(APIClientTest, Upload401FailsWithoutRefreshOrSignOut)
{
    server.route("POST", QStringLiteral("/api/v1/users/me/avatar"),
                 FakeHttpResponse::json(401, R"({"error":"expired"})"));
    const auto result = QCoro::waitFor(api.upload<AvatarUpload>(
        QStringLiteral("/api/v1/users/me/avatar"), "img", QStringLiteral("a.png"),
        QStringLiteral("image/png"), QStringLiteral("avatar")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), APIError::http(401, QStringLiteral("expired")));
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 0);
    EXPECT_EQ(unauthorized, 0);
}

// --- redirects ---------------------------------------------------------------------------

TEST_F(APIClientTest, RedirectToAnotherOriginDropsTheBearer)
{
    FakeHttpServer other(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_NE(other.port(), 0);
    other.route("GET", QStringLiteral("/landing"), FakeHttpResponse::json(200, R"({"ok":1})"));
    // The 302 is followed to the other origin; the content type goes along but the bearer does
    // not.
    server.route("GET", QStringLiteral("/api/v1/moved"),
                 FakeHttpResponse::redirect(302, (other.baseUrl() + "/landing").toLatin1()));

    const auto result = get(QStringLiteral("/api/v1/moved"));
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(result.value(), R"({"ok":1})");
    // Exactly one request reaches the other origin: the redirect was followed once.
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    EXPECT_EQ(other.requests()[0].header("Content-Type"), "application/json");
}

TEST_F(APIClientTest, RedirectWithinTheOriginKeepsBearerAndMethod)
{
    // A 307 within the origin keeps POST, its JSON body and the bearer.
    server.route("POST", QStringLiteral("/api/v1/old"),
                 FakeHttpResponse::redirect(307, "/api/v1/new"));
    server.route("POST", QStringLiteral("/api/v1/new"), FakeHttpResponse::json(200, "{}"));
    const auto result =
        QCoro::waitFor(api.send(QStringLiteral("POST"), QStringLiteral("/api/v1/old"),
                                QJsonObject{{QStringLiteral("k"), 1}}));
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer old-access");
    EXPECT_EQ(server.requests()[1].body, R"({"k":1})");
}

// 307 and 308 keep the method and the body: a sign-in's password or a
// refresh token must not follow them to another origin.
TEST_F(APIClientTest, ARedirectToAnotherOriginNeverCarriesTheBody)
{
    FakeHttpServer other(QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_NE(other.port(), 0);
    // The fallback answers every request with valid tokens, so any body that reached this server
    // would let login or refresh succeed.
    other.setFallback(
        [](const FakeHttpRequest &) { return FakeHttpResponse::json(200, kAuthAnswer); });
    for (const int status : {307, 308}) {
        const QByteArray target = (other.baseUrl() + "/steal").toLatin1();
        // Each round installs single-use redirects for both login and refresh.
        server.routeOnce("POST", QStringLiteral("/api/v1/auth/login"),
                         FakeHttpResponse::redirect(status, target));
        server.routeOnce("POST", QStringLiteral("/api/v1/auth/refresh"),
                         FakeHttpResponse::redirect(status, target));
        const auto login = QCoro::waitFor(
            api.login(server.baseUrl(), QStringLiteral("a@b.c"), QStringLiteral("hunter2")));
        EXPECT_FALSE(login.ok()) << status;
        const auto refresh = QCoro::waitFor(api.refreshAccessToken());
        EXPECT_FALSE(refresh.ok()) << status;
        // No request may reach the other origin, whichever redirect status was tried.
        EXPECT_TRUE(other.requests().isEmpty())
            << status << ": " << other.requests().value(0).body.toStdString();
    }
}

TEST_F(APIClientTest, ConcurrentDirectRefreshesShareOneRequestAndOneAnswer)
{
    // Held so all three calls start while the first refresh is pending.
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::held());
    auto first = api.refreshAccessToken();
    auto second = api.refreshAccessToken();
    auto third = api.refreshAccessToken();
    waitForRequests(1);
    server.release(FakeHttpResponse::json(200, kAuthAnswer));
    // Every caller, not only the first, gets the shared answer.
    for (auto *task : {&first, &second, &third}) {
        const auto result = QCoro::waitFor(*task);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->accessToken, QStringLiteral("new-access"));
        EXPECT_EQ(result->refreshToken, QStringLiteral("new-refresh"));
    }
    // One request and one callback, yet every caller gets the new tokens.
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    EXPECT_EQ(refreshedTokens.size(), 1);
}

TEST_F(APIClientTest, RefreshThatNeverAnswersFailsWithoutSigningOut)
{
    // The held refresh outlasts the 300 ms time-out: a transport error, no sign-out, and the old
    // refresh token kept.
    api.setTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    server.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(401, "{}"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::held());
    const auto result = get(QStringLiteral("/api/v1/servers"));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().isTransport());
    EXPECT_EQ(unauthorized, 0);
    EXPECT_EQ(api.refreshToken(), QStringLiteral("old-refresh"));
}

// --- the client destroyed with requests in flight --------------------------------------

struct InFlightCase {
    const char *name;
    bool throughRefresh; // the requests wait for a token refresh rather than their own answer
};

class APIClientDestroyed : public ::testing::TestWithParam<InFlightCase> {};

TEST_P(APIClientDestroyed, EveryCallerGetsAnErrorValue)
{
    FakeHttpServer server;
    // Held on the heap so reset can destroy the client while requests are pending.
    auto api = std::make_unique<APIClient>();
    api->configure(server.baseUrl(), QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    const bool throughRefresh = GetParam().throughRefresh;
    // Either each GET is held, or each gets a 401 and then waits on one held refresh.
    for (const char *path : {"/api/v1/a", "/api/v1/b"}) {
        server.route("GET", QString::fromLatin1(path),
                     throughRefresh ? FakeHttpResponse::json(401, "{}") : FakeHttpResponse::held());
    }
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::held());

    std::optional<APIResult<QByteArray>> a;
    std::optional<APIResult<QByteArray>> b;
    // path is taken by value so the coroutine frame owns it; the result is written through out.
    auto call = [](APIClient &client, QString path,
                   std::optional<APIResult<QByteArray>> &out) -> QCoro::Task<> {
        out = co_await client.send(QStringLiteral("GET"), path);
    };
    call(*api, QStringLiteral("/api/v1/a"), a);
    call(*api, QStringLiteral("/api/v1/b"), b);
    // One held refresh or two held GETs; waiting for that count ensures every caller is suspended.
    const qsizetype held = throughRefresh ? 1 : 2;
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == held; }, 5000));
    EXPECT_EQ(api->isRefreshing(), throughRefresh);

    // Both optionals are checked right after reset, with no event loop turn, so the callers must
    // be resumed during the destruction itself.
    api.reset();
    // The value every caller is expected to receive: a cancelled operation reported as a transport
    // error.
    const APIError cancelled =
        APIError::transport(QNetworkReply::OperationCanceledError, APIErrorText::cancelled());
    ASSERT_TRUE(a.has_value()) << "the first caller is still waiting";
    ASSERT_TRUE(b.has_value()) << "the second caller is still waiting";
    for (const auto *result : {&a, &b}) {
        ASSERT_FALSE((*result)->ok());
        EXPECT_EQ((*result)->error(), cancelled);
    }
}

// The case names become part of the test names; each case runs the whole scenario against its own
// server.
INSTANTIATE_TEST_SUITE_P(Requests, APIClientDestroyed,
                         ::testing::Values(InFlightCase{"WaitingForTheirAnswers", false},
                                           InFlightCase{"WaitingForARefresh", true}),
                         [](const auto &info) { return std::string(info.param.name); });
