/*
 * Checks the auth and profile endpoints of a LocalServer, mostly through its request, registerUser
 * and login helpers. Each AuthApi test gets a fresh server from SetUp, so accounts from one test
 * never meet another. RegisterRefusal runs a table of bad registration bodies against one
 * pre-registered account. The expiry test starts its own server with a 3-second access-token
 * lifetime. The concurrency test bypasses the helpers with QNetworkAccessManager, so that two
 * registrations are in flight at once.
 */
#include "support/LocalServer.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class AuthApi : public ::testing::Test {
protected:
    // A server that fails to start aborts the test with its error text, so no request runs against
    // nothing.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.errorString().toStdString(); }
    LocalServer server;
};

TEST_F(AuthApi, RegisterThenLoginGivesTokensThatOpenTheProfile)
{
    const auto reg = server.request(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"),
                                    QJsonObject{{"username", "dana"},
                                                {"email", "dana@example.com"},
                                                {"password", "secret-12"}});
    EXPECT_EQ(reg.status, 201);

    const auto account =
        server.login(QStringLiteral("dana@example.com"), QStringLiteral("secret-12"));
    ASSERT_TRUE(account.ok());
    EXPECT_EQ(account.username, QStringLiteral("dana"));
    // The access token, decoded as base64url, must hold at least 16 bytes.
    EXPECT_GE(QByteArray::fromBase64(account.accessToken.toLatin1(), QByteArray::Base64UrlEncoding)
                  .size(),
              16);
    // RFC 3339 to the second: the client refuses fractional seconds.
    static const QRegularExpression rfc3339(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    // The pattern takes a four-digit year, date, T, time to the second and a Z suffix, with no
    // fraction or offset.
    EXPECT_TRUE(rfc3339.match(account.expiresAt).hasMatch()) << account.expiresAt.toStdString();

    const auto me = server.request(QStringLiteral("GET"), QStringLiteral("/api/v1/users/me"), {},
                                   account.accessToken);
    ASSERT_EQ(me.status, 200);
    const auto profile = me.data.toObject();
    EXPECT_EQ(profile.value("id").toString(), account.userId);
    EXPECT_EQ(profile.value("username").toString(), QStringLiteral("dana"));
    // A new account starts with manual_status online.
    EXPECT_EQ(profile.value("manual_status").toString(), QStringLiteral("online"));
}

struct RegisterCase {
    const char *name;
    const char *body;
    int status;
};

void PrintTo(const RegisterCase &c, std::ostream *os)
{
    *os << c.name;
}

// Derives from AuthApi, so each row runs against its own fresh server.
class RegisterRefusal : public AuthApi, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterRefusal, AnswersWithStatusAndErrorText)
{
    ASSERT_TRUE(server.registerUser("taken", "taken@example.com", "password1").ok());
    const auto &c = GetParam();
    // For empty_body, "" parses to a null document, so no body is sent.
    const auto doc = QJsonDocument::fromJson(QByteArray(c.body));
    const auto reply =
        server.request(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"),
                       doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
    EXPECT_EQ(reply.status, c.status) << reply.raw.toStdString();
    // Every refusal, 400 or 409, must name its reason.
    EXPECT_FALSE(reply.error().isEmpty()) << reply.raw.toStdString();
}

// long_username has 33 letters and is refused. short_password is 5 characters, while password1 at
// 9 is accepted elsewhere. number_username gives a number where a string is required.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterRefusal,
    ::testing::Values(
        RegisterCase{"empty_body", "", 400},
        RegisterCase{"missing_username", R"({"email":"x@example.com","password":"password1"})",
                     400},
        RegisterCase{"empty_username",
                     R"({"username":" ","email":"x@example.com","password":"password1"})", 400},
        RegisterCase{"number_username",
                     R"({"username":5,"email":"x@example.com","password":"password1"})", 400},
        RegisterCase{
            "long_username",
            R"({"username":"abcdefghijklmnopqrstuvwxyzabcdefg","email":"x@example.com","password":"password1"})",
            400},
        RegisterCase{"bad_email",
                     R"({"username":"xx","email":"not-an-email","password":"password1"})", 400},
        RegisterCase{"short_password",
                     R"({"username":"xx","email":"x@example.com","password":"short"})", 400},
        RegisterCase{"duplicate_email",
                     R"({"username":"other","email":"TAKEN@example.com","password":"password1"})",
                     409},
        RegisterCase{"duplicate_username",
                     R"({"username":"Taken","email":"new@example.com","password":"password1"})",
                     409}),
    [](const auto &info) { return std::string(info.param.name); });

// A JSON array where an object is expected gets 400; the following request still gets an ordinary
// 401, showing the server keeps serving.
TEST_F(AuthApi, MalformedJsonIsRefusedWithoutHarm)
{
    // Sent raw: the helper only sends well-formed JSON.
    const auto reply = server.request(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"),
                                      QJsonArray{1, 2});
    EXPECT_EQ(reply.status, 400);
    const auto again = server.request(QStringLiteral("GET"), QStringLiteral("/api/v1/servers"));
    EXPECT_EQ(again.status, 401);
}

TEST_F(AuthApi, WrongCredentialsAreRefusedWithOneMessage)
{
    ASSERT_TRUE(server.registerUser("erin", "erin@example.com", "password1").ok());
    // A wrong password for a known email and an unknown email must both get the same status and
    // the same text, so a reply never tells which one was wrong.
    for (const auto &[email, password] : {std::pair{"erin@example.com", "wrong-password"},
                                          std::pair{"nobody@example.com", "password1"}}) {
        const auto reply =
            server.request(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"),
                           QJsonObject{{"email", email}, {"password", password}});
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.error(), QStringLiteral("Invalid email or password"));
    }
}

// Each refresh issues a new refresh token and access token; the old refresh token is then spent.
TEST_F(AuthApi, RefreshRotatesAndSpendsTheOldRefreshToken)
{
    const auto account = server.registerUser("fay", "fay@example.com", "password1");
    const auto refresh = [&](const QString &token) {
        return server.request(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/refresh"),
                              QJsonObject{{"refresh_token", token}});
    };
    const auto first = refresh(account.refreshToken);
    ASSERT_EQ(first.status, 200);
    const auto renewed = first.data.toObject();
    // The refresh token must change on every refresh.
    EXPECT_NE(renewed.value("refresh_token").toString(), account.refreshToken);
    EXPECT_EQ(renewed.value("user_id").toString(), account.userId);
    EXPECT_EQ(
        server.request("GET", "/api/v1/users/me", {}, renewed.value("access_token").toString())
            .status,
        200);

    // The spent token is refused, and that also ends the renewed session below.
    EXPECT_EQ(refresh(account.refreshToken).status, 401); // spent
    // Using a spent token again is taken as theft: the whole session ends.
    EXPECT_EQ(refresh(renewed.value("refresh_token").toString()).status, 401);
}

// One logout call ends both the access token sent in the header and the refresh token sent in the
// body.
TEST_F(AuthApi, LogoutRevokesBothTokens)
{
    const auto account = server.registerUser("gil", "gil@example.com", "password1");
    const auto out =
        server.request("POST", "/api/v1/auth/logout",
                       QJsonObject{{"refresh_token", account.refreshToken}}, account.accessToken);
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(server.request("GET", "/api/v1/users/me", {}, account.accessToken).status, 401);
    EXPECT_EQ(server
                  .request("POST", "/api/v1/auth/refresh",
                           QJsonObject{{"refresh_token", account.refreshToken}})
                  .status,
              401);
}

TEST_F(AuthApi, MissingOrUnknownTokenIsUnauthorized)
{
    // Both a missing token and a made-up one get 401, not 403.
    EXPECT_EQ(server.request("GET", "/api/v1/users/me").status, 401);
    EXPECT_EQ(server.request("GET", "/api/v1/users/me", {}, "not-a-token").status, 401);
}

TEST(AuthApiExpiry, ExpiredAccessTokenIsUnauthorized)
{
    // Built here rather than in a fixture, to pass the short lifetime as a command-line option.
    LocalServer server({.demo = false, .extraArgs = {"--access-token-ttl", "3"}, .dataDir = {}});
    ASSERT_TRUE(server.start());
    const auto account = server.registerUser("hal", "hal@example.com", "password1");
    ASSERT_TRUE(account.ok());
    const auto status = [&] {
        return server.request("GET", "/api/v1/users/me", {}, account.accessToken).status;
    };
    // Checked at once, well inside the 3 seconds.
    EXPECT_EQ(status(), 200) << "accepted while fresh";
    // The lifetime is whole seconds: refused once it has passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == 401; }, 10000));
}

TEST_F(AuthApi, ProfileRenameAndStatusAreKept)
{
    const auto account = server.registerUser("ivy", "ivy@example.com", "password1");
    EXPECT_EQ(server
                  .request("PUT", "/api/v1/users/me", QJsonObject{{"display_name", "Ivy Q"}},
                           account.accessToken)
                  .status,
              200);
    EXPECT_EQ(server
                  .request("PUT", "/api/v1/users/me/status", QJsonObject{{"status", "busy"}},
                           account.accessToken)
                  .status,
              204);
    // An unknown status is refused with 400 and leaves the earlier busy in place, as the reads
    // below show.
    EXPECT_EQ(server
                  .request("PUT", "/api/v1/users/me/status", QJsonObject{{"status", "asleep"}},
                           account.accessToken)
                  .status,
              400);
    const auto me =
        server.request("GET", "/api/v1/users/me", {}, account.accessToken).data.toObject();
    EXPECT_EQ(me.value("display_name").toString(), QStringLiteral("Ivy Q"));
    EXPECT_EQ(me.value("manual_status").toString(), QStringLiteral("busy"));
    EXPECT_EQ(me.value("status").toString(), QStringLiteral("offline")); // no socket open
}

} // namespace

namespace {

// Two registrations share the username twin but differ in email, so only the username can clash;
// exactly one of them must succeed.
TEST_F(AuthApi, ConcurrentRegistrationsOfOneNameCreateOneAccount)
{
    // Both pass the first check while their passwords are being hashed.
    QNetworkAccessManager nam;
    QList<QNetworkReply *> replies;
    for (const char *email : {"twin1@example.com", "twin2@example.com"}) {
        // Both posts are issued before any wait, so they are in flight together.
        QNetworkRequest req(server.baseUrl().resolved(QUrl("/api/v1/auth/register")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        replies << nam.post(
            req, QJsonDocument(
                     QJsonObject{{"username", "twin"}, {"email", email}, {"password", "password1"}})
                     .toJson());
    }
    // The loop ends when the second of the two replies finishes, whichever it is.
    QEventLoop loop;
    int finished = 0;
    for (auto *reply : replies)
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
            if (++finished == 2)
                loop.quit();
        });
    loop.exec();
    QList<int> statuses;
    for (auto *reply : replies)
        statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Sorted, so the order in which the two complete does not matter: one 201 and one 409.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (QList<int>{201, 409}));
}

} // namespace
