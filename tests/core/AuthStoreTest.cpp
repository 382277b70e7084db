/*
 * Exercises AuthStore against a local FakeHttpServer, an in-memory secret backend and a
 * ManualClock, so every request, saved record and armed renewal can be observed. Each test gets a
 * fresh fixture. The store writes into secrets, and saved() reads the record back through the
 * store's own keychain and decodes it. Coroutines run to completion with QCoro::waitFor, and each
 * endpoint is routed before the call that reaches it. The groups cover sign-in and registration,
 * restoring a saved session, sign-out and profile edits, and renewal timing, including waits split
 * into several timer legs.
 */
#include "core/AuthStore.h"

#include "FakeHttpServer.h"
#include "ManualClock.h"
#include "MemorySecretBackend.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Expires ten minutes after kNow, so the renewal is expected at kNow + 9 min (540 s), one minute
// before expiry.
const QByteArray kAuthAnswer =
    R"({"access_token":"acc-1","refresh_token":"ref-1","user_id":"u1","username":"ann",)"
    R"("role":"member","expires_at":"2030-01-01T00:10:00Z"})";
// Has an avatar and a manual status but no display_name, so the session's display name falls back
// to the username.
const QByteArray kProfile =
    R"({"id":"u1","username":"ann","avatar_url":"/avatars/u1.png","manual_status":"busy"})";
// Shared "now" for the fake clock and the delay table; every expected refresh time is an offset
// from it.
const QDateTime kNow = QDateTime(QDate(2030, 1, 1), QTime(0, 0, 0), Qt::UTC);

// QJsonDocument gives an empty object for a body that is not a JSON object, so such a body
// compares unequal to any expected field set.
QJsonObject bodyOf(const FakeHttpRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

class AuthStoreTest : public ::testing::Test {
protected:
    // Clears the no-keychain switch and any fallback copy so state saved by one test cannot be
    // restored by the next.
    void SetUp() override
    {
        qunsetenv("CORVALEN_NO_KEYCHAIN");
        KeychainStore::removeFallback();
    }

    // A complete saved record pointing at the fake server, with the "-0" tokens, status "away" and
    // kAuthAnswer's expiry. Its address keeps a trailing slash, and the restore tests expect it
    // back exactly as saved.
    Session storedSession()
    {
        Session s;
        s.serverURL = server.baseUrl() + QStringLiteral("/");
        s.accessToken = QStringLiteral("acc-0");
        s.refreshToken = QStringLiteral("ref-0");
        s.userId = QStringLiteral("u1");
        s.username = QStringLiteral("ann");
        s.role = QStringLiteral("member");
        s.manualStatus = QStringLiteral("away");
        s.expiresAt = QStringLiteral("2030-01-01T00:10:00Z");
        return s;
    }

    // Blocks on the async keychain load. Gives nullopt when nothing is saved or the bytes do not
    // decode as a Session.
    std::optional<Session> saved()
    {
        const auto bytes = QCoro::waitFor(store.keychain()->load());
        return bytes ? Session::fromJson(*bytes) : std::nullopt;
    }

    // Leaves the store signed in with kAuthAnswer's tokens and kProfile's data. Both routes stay
    // registered for later calls in the test.
    void signIn()
    {
        server.route("POST", QStringLiteral("/api/v1/auth/login"),
                     FakeHttpResponse::json(200, kAuthAnswer));
        server.route("GET", QStringLiteral("/api/v1/users/me"),
                     FakeHttpResponse::json(200, kProfile));
        QCoro::waitFor(
            store.login(server.baseUrl(), QStringLiteral("a@b.c"), QStringLiteral("pw")));
        ASSERT_TRUE(store.session().has_value());
    }

    // Fixes the wall time so refresh deadlines are computed from a known instant.
    static ManualClock clockAt(const QDateTime &now)
    {
        ManualClock clock;
        clock.wall = now;
        return clock;
    }

    FakeHttpServer server;
    MemorySecretState secrets;
    ManualClock clock = clockAt(kNow);
    // Declared after the server, secret state and clock it points at, so it is built after them
    // and destroyed before them.
    AuthStore store{std::make_unique<MemorySecretBackend>(&secrets), nullptr, &clock};
};

} // namespace

// --- sign-in and registration ----------------------------------------------------

TEST_F(AuthStoreTest, LoginBuildsPersistsAndSchedulesTheSession)
{
    // A whole login, profile fetch included, must emit sessionChanged exactly once.
    QSignalSpy sessionSpy(&store, &AuthStore::sessionChanged);
    signIn();
    const Session &s = *store.session();
    EXPECT_EQ(s.serverURL, server.baseUrl());
    EXPECT_EQ(s.accessToken, QStringLiteral("acc-1"));
    EXPECT_EQ(s.refreshToken, QStringLiteral("ref-1"));
    EXPECT_EQ(s.role, QStringLiteral("member"));
    EXPECT_EQ(s.displayName, QStringLiteral("ann")); // no display name: the username
    EXPECT_EQ(s.avatarUrl, QStringLiteral("/avatars/u1.png"));
    EXPECT_EQ(s.manualStatus, QStringLiteral("busy"));
    EXPECT_EQ(s.expiresAt, QStringLiteral("2030-01-01T00:10:00Z"));
    ASSERT_TRUE(store.profile().has_value());
    EXPECT_EQ(store.profile()->id, QStringLiteral("u1"));
    EXPECT_EQ(sessionSpy.count(), 1);
    EXPECT_EQ(saved(), s);
    // 600 s to the 00:10 expiry minus the 60 s margin gives 540 s, or 9 min.
    EXPECT_EQ(store.nextRefreshAt(), kNow.addSecs(9 * 60));
    EXPECT_FALSE(store.error().has_value());
    // Request 0 is the login. Request 1, the profile fetch, already carries the access token from
    // the login answer.
    EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer acc-1");
}

TEST_F(AuthStoreTest, LoginWithoutProfileUsesDefaults)
{
    server.route("POST", QStringLiteral("/api/v1/auth/login"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    // A failing profile fetch does not undo the sign-in. The session gets "online", no display
    // name, no avatar, and no error is shown.
    server.route("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::json(500, "{}"));
    QCoro::waitFor(store.login(server.baseUrl(), QStringLiteral("a"), QStringLiteral("b")));
    ASSERT_TRUE(store.session().has_value());
    EXPECT_EQ(store.session()->manualStatus, QStringLiteral("online"));
    EXPECT_FALSE(store.session()->displayName.has_value());
    EXPECT_FALSE(store.session()->avatarUrl.has_value());
    EXPECT_FALSE(store.profile().has_value());
    EXPECT_FALSE(store.error().has_value());
}

TEST_F(AuthStoreTest, WrongCredentialsShowTheServiceMessage)
{
    server.route("POST", QStringLiteral("/api/v1/auth/login"),
                 FakeHttpResponse::json(401, R"({"error":"Invalid email or password"})"));
    QCoro::waitFor(store.login(server.baseUrl(), QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(store.session().has_value());
    EXPECT_EQ(store.error(), QStringLiteral("Invalid email or password"));
    // After a 401 on sign-in only the login path was requested: no profile fetch and no refresh
    // attempt.
    for (const auto &r : server.requests())
        EXPECT_EQ(r.path(), QStringLiteral("/api/v1/auth/login"));
}

TEST_F(AuthStoreTest, NoServerIsTheClientsOwnText)
{
    // A blank address fails before any request is made, with the client's own message rather than
    // a service one.
    QCoro::waitFor(store.login(QStringLiteral("  "), QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_EQ(store.error(), QStringLiteral("No server configured"));
}

TEST_F(AuthStoreTest, RegisterCreatesTheAccountThenSignsIn)
{
    server.route("POST", QStringLiteral("/api/v1/auth/register"),
                 FakeHttpResponse::json(201, R"({"id":"u1"})"));
    server.route("POST", QStringLiteral("/api/v1/auth/login"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    server.route("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::json(200, kProfile));
    QCoro::waitFor(store.registerAccount(server.baseUrl(), QStringLiteral("ann"),
                                         QStringLiteral("a@b.c"), QStringLiteral("pw")));
    ASSERT_TRUE(store.session().has_value());
    // The registration body holds exactly the three fields, and the second request is the sign-in
    // that follows it.
    const QJsonObject body = bodyOf(server.requests()[0]);
    EXPECT_EQ(body, (QJsonObject{{QStringLiteral("username"), QStringLiteral("ann")},
                                 {QStringLiteral("email"), QStringLiteral("a@b.c")},
                                 {QStringLiteral("password"), QStringLiteral("pw")}}));
    EXPECT_EQ(server.requests()[1].path(), QStringLiteral("/api/v1/auth/login"));
}

TEST_F(AuthStoreTest, RejectedRegistrationStopsBeforeSignIn)
{
    server.route("POST", QStringLiteral("/api/v1/auth/register"),
                 FakeHttpResponse::json(409, R"({"error":"Username taken"})"));
    QCoro::waitFor(store.registerAccount(server.baseUrl(), QStringLiteral("ann"),
                                         QStringLiteral("a@b.c"), QStringLiteral("pw")));
    EXPECT_EQ(store.error(), QStringLiteral("Username taken"));
    EXPECT_FALSE(store.session().has_value());
    // The 409 ends the flow after one request, so no login is attempted.
    EXPECT_EQ(server.requests().size(), 1);
}

// --- restore --------------------------------------------------------------------------

TEST_F(AuthStoreTest, RestoreWithNothingSavedEndsSignedOut)
{
    // isRestoring is true before restore is called and flips once, even when nothing is saved and
    // no request is made.
    QSignalSpy restoring(&store, &AuthStore::isRestoringChanged);
    EXPECT_TRUE(store.isRestoring());
    QCoro::waitFor(store.restore());
    EXPECT_FALSE(store.isRestoring());
    EXPECT_FALSE(store.session().has_value());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(restoring.count(), 1);
}

TEST_F(AuthStoreTest, RestoreOfAnIncompleteRecordKeepsTheBytes)
{
    // Without manualStatus the record does not load as a session. Restore ends signed out, but
    // leaves the saved bytes in place and sends nothing.
    QJsonObject o = QJsonDocument::fromJson(storedSession().toJson()).object();
    o.remove(QStringLiteral("manualStatus"));
    secrets.item = QJsonDocument(o).toJson();
    QCoro::waitFor(store.restore());
    EXPECT_FALSE(store.isRestoring());
    EXPECT_FALSE(store.session().has_value());
    EXPECT_TRUE(secrets.item.has_value());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AuthStoreTest, RestoreValidatesAndRefreshesTheRecordFromTheProfile)
{
    secrets.item = storedSession().toJson();
    // The profile has a display name and no avatar, so restore takes the name and status from it,
    // clears the stored avatar and saves the result. The fetch uses the stored "acc-0" token.
    server.route("GET", QStringLiteral("/api/v1/users/me"),
                 FakeHttpResponse::json(200, R"({"id":"u1","username":"ann",
                     "display_name":"Ann A.","manual_status":"busy"})"));
    QCoro::waitFor(store.restore());
    ASSERT_TRUE(store.session().has_value());
    Session expected = storedSession();
    expected.displayName = QStringLiteral("Ann A.");
    expected.avatarUrl.reset();
    expected.manualStatus = QStringLiteral("busy");
    EXPECT_EQ(*store.session(), expected);
    EXPECT_EQ(saved(), expected);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer acc-0");
    EXPECT_EQ(store.nextRefreshAt(), kNow.addSecs(9 * 60));
    EXPECT_FALSE(store.isRestoring());
}

// Without manual_status the stored "away" is kept. Without display_name the username fills it.
TEST_F(AuthStoreTest, RestoreKeepsTheStoredStatusWhenTheProfileHasNone)
{
    secrets.item = storedSession().toJson();
    server.route("GET", QStringLiteral("/api/v1/users/me"),
                 FakeHttpResponse::json(200, R"({"id":"u1","username":"ann"})"));
    QCoro::waitFor(store.restore());
    ASSERT_TRUE(store.session().has_value());
    EXPECT_EQ(store.session()->manualStatus, QStringLiteral("away"));
    EXPECT_EQ(store.session()->displayName, QStringLiteral("ann"));
}

// The first profile fetch gets 401, which leads to a refresh. The retried fetch then gets the
// permanent 200 route.
TEST_F(AuthStoreTest, RestoreAfterTokenRenewalKeepsTheNewTokens)
{
    secrets.item = storedSession().toJson();
    server.routeOnce("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::json(401, "{}"));
    server.route("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::json(200, kProfile));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    QCoro::waitFor(store.restore());
    ASSERT_TRUE(store.session().has_value());
    // The old refresh token is spent: the saved record must carry the new pair.
    EXPECT_EQ(store.session()->accessToken, QStringLiteral("acc-1"));
    // Both the live session and the saved record must hold "ref-1", not the stored "ref-0".
    EXPECT_EQ(store.session()->refreshToken, QStringLiteral("ref-1"));
    EXPECT_EQ(saved()->refreshToken, QStringLiteral("ref-1"));
}

// The saved session opens the window before the server has answered, and
// the server's verdict follows: a profile updates it, a refusal clears it.
TEST_F(AuthStoreTest, RestorePublishesTheSavedSessionBeforeTheServerAnswers)
{
    // Each round uses a new store with its own secret state so the previous verdict cannot leak
    // in. held() keeps the profile request open until release(), which lets the test look at the
    // store mid-restore.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "accepted");
        MemorySecretState saved;
        saved.item = storedSession().toJson();
        AuthStore fresh(std::make_unique<MemorySecretBackend>(&saved), nullptr, &clock);
        server.routeOnce("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::held());
        server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                     FakeHttpResponse::json(401, R"({"error":"revoked"})"));
        auto restoring = fresh.restore();
        // Once the request is held, restoring has already ended and the saved session is published
        // unchanged.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
        EXPECT_FALSE(fresh.isRestoring());
        EXPECT_EQ(fresh.session(), storedSession());

        // A 401 leads to the refresh route, which also answers 401, so the session is cleared. A
        // 200 keeps the session and adds the profile.
        server.release(refused ? FakeHttpResponse::json(401, "{}")
                               : FakeHttpResponse::json(200, kProfile));
        QCoro::waitFor(std::move(restoring));
        EXPECT_EQ(fresh.session().has_value(), !refused);
        EXPECT_EQ(fresh.profile().has_value(), !refused);
    }
}

struct RestoreFailure {
    const char *name;
    int status;
    const char *body;
};

class AuthStoreRestoreRejected : public AuthStoreTest,
                                 public ::testing::WithParamInterface<RestoreFailure> {};

// A 500 and an undecodable profile (one with only an id) clear the session and delete the saved
// record just as a 401 does. The refresh route refuses, so the 401 case cannot recover by
// renewing.
TEST_P(AuthStoreRestoreRejected, ClearsTheSavedSession)
{
    secrets.item = storedSession().toJson();
    server.route("GET", QStringLiteral("/api/v1/users/me"),
                 FakeHttpResponse::json(GetParam().status, GetParam().body));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(401, R"({"error":"expired"})"));
    QCoro::waitFor(store.restore());
    EXPECT_FALSE(store.isRestoring());
    EXPECT_FALSE(store.session().has_value());
    EXPECT_FALSE(saved().has_value());
}

// The lambda names each case by its name field, for example
// Cases/AuthStoreRestoreRejected.ClearsTheSavedSession/Unauthorized.
INSTANTIATE_TEST_SUITE_P(Cases, AuthStoreRestoreRejected,
                         ::testing::Values(RestoreFailure{"Unauthorized", 401, "{}"},
                                           RestoreFailure{"ServerError", 500, "{}"},
                                           RestoreFailure{"Undecodable", 200, R"({"id":"u1"})"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Offline at start: the saved session opens the window (which shows what was
// seen last); it is neither deleted nor rewritten.
TEST_F(AuthStoreTest, RestoreWithoutNetworkOpensTheSavedSession)
{
    Session stored = storedSession();
    {
        // The probe takes a free port and releases it at the end of the block, so the saved
        // address points at a port with no listener.
        QTcpServer probe; // a port nobody listens on
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        stored.serverURL = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    }
    secrets.item = stored.toJson();
    QCoro::waitFor(store.restore());
    EXPECT_FALSE(store.isRestoring());
    EXPECT_EQ(store.session(), stored);
    EXPECT_FALSE(store.error().has_value());
    // No remove call at all, so the record was not deleted and written back either.
    EXPECT_EQ(secrets.removes, 0);
    EXPECT_TRUE(secrets.item.has_value());
    EXPECT_EQ(saved(), stored);
}

// --- sign-out and profile changes --------------------------------------------------------

TEST_F(AuthStoreTest, LogoutTellsTheServiceAndForgetsEverything)
{
    signIn();
    server.route("POST", QStringLiteral("/api/v1/auth/logout"), FakeHttpResponse::json(204, ""));
    QCoro::waitFor(store.logout());
    EXPECT_FALSE(store.session().has_value());
    EXPECT_FALSE(store.profile().has_value());
    EXPECT_FALSE(store.nextRefreshAt().has_value());
    EXPECT_FALSE(saved().has_value());
    // Logout sends the refresh token the session holds at that moment, "ref-1" from the login
    // answer.
    EXPECT_EQ(bodyOf(server.requests().last()),
              (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("ref-1")}}));
}

TEST_F(AuthStoreTest, LogoutWithTheServerGoneStillSignsOut)
{
    signIn();
    // The 502 is ignored for the local state: the session and the saved record are removed anyway.
    server.route("POST", QStringLiteral("/api/v1/auth/logout"), FakeHttpResponse::json(502, ""));
    QCoro::waitFor(store.logout());
    EXPECT_FALSE(store.session().has_value());
    EXPECT_FALSE(saved().has_value());
}

TEST_F(AuthStoreTest, UpdateProfileRenamesOnSuccessOnly)
{
    signIn();
    // routeOnce serves only the first PUT. The failing rename sets the error and leaves the name
    // as it was.
    server.routeOnce("PUT", QStringLiteral("/api/v1/users/me"),
                     FakeHttpResponse::json(400, R"({"error":"Name too long"})"));
    QCoro::waitFor(store.updateProfile(QStringLiteral("X")));
    EXPECT_EQ(store.error(), QStringLiteral("Name too long"));
    EXPECT_EQ(store.session()->displayName, QStringLiteral("ann"));

    // This route serves the second PUT. The new name is then applied to the session and the saved
    // record, and the body carries only display_name.
    server.route("PUT", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::json(200, "{}"));
    QCoro::waitFor(store.updateProfile(QStringLiteral("Ann B")));
    EXPECT_EQ(store.session()->displayName, QStringLiteral("Ann B"));
    EXPECT_EQ(saved()->displayName, QStringLiteral("Ann B"));
    EXPECT_EQ(bodyOf(server.requests().last()),
              (QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Ann B")}}));
}

TEST_F(AuthStoreTest, UploadAvatarStoresTheNewAddressAndRefetchesTheProfile)
{
    signIn();
    server.route("POST", QStringLiteral("/api/v1/users/me/avatar"),
                 FakeHttpResponse::json(200, R"({"avatar_url":"/avatars/new.png"})"));
    server.route("GET", QStringLiteral("/api/v1/users/me"),
                 FakeHttpResponse::json(200, R"({"id":"u1","username":"ann",
                                                "avatar_url":"/avatars/new.png"})"));
    QCoro::waitFor(
        store.uploadAvatar("PNG", QStringLiteral("me.png"), QStringLiteral("image/png")));
    EXPECT_EQ(store.session()->avatarUrl, QStringLiteral("/avatars/new.png"));
    EXPECT_EQ(store.profile()->avatarUrl, QStringLiteral("/avatars/new.png"));
    EXPECT_EQ(saved()->avatarUrl, QStringLiteral("/avatars/new.png"));
    // The upload is the second-to-last request because the profile refetch follows it. Its
    // multipart field is "avatar" with the given file name.
    const auto upload = server.requests()[server.requests().size() - 2];
    EXPECT_TRUE(upload.body.contains("name=\"avatar\"; filename=\"me.png\""));
}

TEST_F(AuthStoreTest, FailedAvatarUploadSetsTheErrorOnly)
{
    signIn();
    // This error text comes from a "message" field, where the other answers use "error".
    server.route("POST", QStringLiteral("/api/v1/users/me/avatar"),
                 FakeHttpResponse::json(413, R"({"message":"Too large"})"));
    QCoro::waitFor(
        store.uploadAvatar("PNG", QStringLiteral("me.png"), QStringLiteral("image/png")));
    EXPECT_EQ(store.error(), QStringLiteral("Too large"));
    EXPECT_EQ(store.session()->avatarUrl, QStringLiteral("/avatars/u1.png"));
}

TEST_F(AuthStoreTest, SetStatusIsImmediateAndSentInTheBackground)
{
    // Without a session setStatus changes nothing and sends nothing.
    store.setStatus(QStringLiteral("busy"));
    EXPECT_FALSE(store.session().has_value());
    EXPECT_TRUE(server.requests().isEmpty());

    signIn();
    // The 500 does not undo the change: the status is applied and saved although the PUT fails.
    server.route("PUT", QStringLiteral("/api/v1/users/me/status"), FakeHttpResponse::json(500, ""));
    const qsizetype before = server.requests().size();
    store.setStatus(QStringLiteral("dnd"));
    EXPECT_EQ(store.session()->manualStatus, QStringLiteral("dnd"));
    // setStatus returns before the PUT is sent, so the test polls until the request count grows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, 5000));
    EXPECT_EQ(bodyOf(server.requests().last()),
              (QJsonObject{{QStringLiteral("status"), QStringLiteral("dnd")}}));
    EXPECT_EQ(saved()->manualStatus, QStringLiteral("dnd"));
}

TEST_F(AuthStoreTest, UnauthorizedAnswerSignsOut)
{
    signIn();
    // A 401 on an ordinary call through store.api(), with renewal also refused, ends the session
    // and removes the saved record.
    server.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(401, "{}"));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::json(401, "{}"));
    (void)QCoro::waitFor(
        store.api()->send(QStringLiteral("GET"), QStringLiteral("/api/v1/servers")));
    EXPECT_FALSE(store.session().has_value());
    EXPECT_FALSE(saved().has_value());
}

// --- token renewal ---------------------------------------------------------------------

struct DelayCase {
    const char *expiresAt;
    qint64 seconds; // -1: nothing armed
};

class RenewalDelay : public ::testing::TestWithParam<DelayCase> {};

// The delay is expiry − 60 s − now, with a floor of 30 s. For example, 00:00:45Z gives 45 − 60 =
// −15, which becomes 30. Offsets are applied, so 02:10+02:00 is 00:10Z and gives 540.
TEST_P(RenewalDelay, OneMinuteBeforeExpiryAtLeastThirtySeconds)
{
    const auto delay =
        AuthStore::refreshDelaySeconds(QString::fromLatin1(GetParam().expiresAt), kNow);
    EXPECT_EQ(delay.value_or(-1), GetParam().seconds);
}

// These are refused and arm nothing: fractional seconds, a space separator, missing seconds, no
// zone, 30 February, an offset without a colon, and free text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenewalDelay,
    ::testing::Values(DelayCase{"2030-01-01T00:10:00Z", 540}, DelayCase{"2030-01-01T00:00:45Z", 30},
                      DelayCase{"2029-12-31T23:00:00Z", 30},
                      DelayCase{"2030-01-01T02:10:00+02:00", 540},
                      DelayCase{"2029-12-31T23:10:00-01:00", 540},
                      DelayCase{"2030-01-01T00:10:00.500Z", -1},
                      DelayCase{"2030-01-01 00:10:00Z", -1}, DelayCase{"2030-01-01T00:10Z", -1},
                      DelayCase{"2030-01-01T00:10:00", -1}, DelayCase{"2030-02-30T00:10:00Z", -1},
                      DelayCase{"2030-01-01T00:10:00+0200", -1}, DelayCase{"soon", -1}));

// A 2100 expiry is decades away. The target is still reported in full, but the armed wait is one
// leg of at most 24 days: 24 days is 2,073,600,000 ms, which fits in a signed 32-bit count.
TEST_F(AuthStoreTest, FarExpiryIsReachedInSeveralLegsWithoutOverflow)
{
    store.scheduleRefresh(QStringLiteral("2100-01-01T00:00:00Z"));
    const QDateTime expected = QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC).addSecs(-60);
    EXPECT_EQ(store.nextRefreshAt(), expected);
    ASSERT_TRUE(store.armedWait().has_value());
    EXPECT_GT(*store.armedWait(), std::chrono::hours(24 * 20)); // a long leg, not "now"
    EXPECT_LE(*store.armedWait(), std::chrono::hours(24 * 24));
    // Rescheduling replaces the armed leg. 600 − 60 gives 540,000 ms.
    store.scheduleRefresh(QStringLiteral("2030-01-01T00:10:00Z"));
    EXPECT_EQ(store.armedWait(), std::chrono::milliseconds(540000));
    store.scheduleRefresh(std::nullopt);
    EXPECT_FALSE(store.armedWait().has_value());
    EXPECT_FALSE(store.nextRefreshAt().has_value());
    // A one-digit fraction is refused like the others in the delay table, and nothing is armed.
    store.scheduleRefresh(QStringLiteral("2030-01-01T00:10:00.1Z"));
    EXPECT_FALSE(store.nextRefreshAt().has_value());
}

// renewNow sends the current "ref-1" and copies both new tokens into the session and the saved
// record. The new 01:00 expiry puts the next renewal at 00:59, or kNow + 59 min.
TEST_F(AuthStoreTest, RenewalCopiesTheTokensAndArmsTheNextCycle)
{
    signIn();
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, R"({"access_token":"acc-2","refresh_token":"ref-2",
                     "user_id":"u1","username":"ann","role":"member",
                     "expires_at":"2030-01-01T01:00:00Z"})"));
    QCoro::waitFor(store.renewNow());
    EXPECT_EQ(bodyOf(server.requests().last()),
              (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("ref-1")}}));
    EXPECT_EQ(store.session()->accessToken, QStringLiteral("acc-2"));
    EXPECT_EQ(store.session()->refreshToken, QStringLiteral("ref-2"));
    EXPECT_EQ(saved()->refreshToken, QStringLiteral("ref-2"));
    EXPECT_EQ(store.nextRefreshAt(), kNow.addSecs(59 * 60));

    // An answer without an expiry removes it and arms nothing.
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, R"({"access_token":"acc-3","refresh_token":"ref-3",
                     "user_id":"u1","username":"ann","role":"member"})"));
    // A renewal answer without expires_at removes the stored expiry and disarms the timer.
    QCoro::waitFor(store.renewNow());
    EXPECT_FALSE(store.session()->expiresAt.has_value());
    EXPECT_FALSE(store.nextRefreshAt().has_value());
}

TEST_F(AuthStoreTest, ArmedRenewalFiresRenewsAndArmsTheNextCycle)
{
    using namespace std::chrono_literals;
    // At 539 s the single timer is one second short of its 540 s deadline.
    signIn(); // expires 00:10: renewed at 00:09
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, R"({"access_token":"acc-2","refresh_token":"ref-2",
                     "user_id":"u1","username":"ann","role":"member",
                     "expires_at":"2030-01-01T01:00:00Z"})"));
    clock.advance(539s);
    EXPECT_EQ(store.nextRefreshAt(), kNow.addSecs(9 * 60)) << "not due yet";
    EXPECT_EQ(clock.pending(), 1);

    clock.advance(1s);
    // nextRefreshAt is cleared as soon as the timer fires, before the refresh answer arrives.
    EXPECT_FALSE(store.nextRefreshAt().has_value()) << "the renewal started";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store.session()->accessToken == QStringLiteral("acc-2"); }, 5000));
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    EXPECT_EQ(saved()->refreshToken, QStringLiteral("ref-2"));
    // The next cycle: one minute before the new expiry, 50 minutes from now.
    EXPECT_EQ(store.nextRefreshAt(), kNow.addSecs(59 * 60));
    // The clock now reads 00:09, and the next renewal is due at 00:59, so 50 min remain.
    EXPECT_EQ(clock.nextDueIn(), 50min);

    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, R"({"access_token":"acc-3","refresh_token":"ref-3",
                     "user_id":"u1","username":"ann","role":"member",
                     "expires_at":"2030-01-01T02:00:00Z"})"));
    clock.advance(50min);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store.session()->accessToken == QStringLiteral("acc-3"); }, 5000));
    // The third cycle sends the "ref-2" that the previous renewal stored, and its 02:00 expiry
    // gives 01:59, or kNow + 119 min.
    EXPECT_EQ(bodyOf(server.requests().last()),
              (QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("ref-2")}}));
    EXPECT_EQ(store.nextRefreshAt(), kNow.addSecs(119 * 60));
}

TEST_F(AuthStoreTest, WaitLongerThanOneLegReArmsForTheRest)
{
    using namespace std::chrono_literals;
    signIn();
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kAuthAnswer));
    // Expires in 30 days: renewed 60 s before, after a first leg of 24 days.
    store.scheduleRefresh(QStringLiteral("2030-01-31T00:00:00Z"));
    // 30 days − 60 s is more than one 24-day leg, so the wait is split: 24 days first, then 6 days
    // − 60 s.
    const QDateTime due = QDateTime(QDate(2030, 1, 31), QTime(0, 0), Qt::UTC).addSecs(-60);
    constexpr std::chrono::milliseconds kLeg = 24h * 24;
    EXPECT_EQ(store.armedWait(), kLeg);

    clock.advance(kLeg);
    // When the first leg fires it only arms the remainder. No refresh is sent and the target is
    // unchanged.
    EXPECT_EQ(store.nextRefreshAt(), due) << "the first leg only re-arms";
    EXPECT_EQ(store.armedWait(), 24h * 6 - 60s);
    EXPECT_EQ(clock.nextDueIn(), 24h * 6 - 60s);

    // This stops one second short of the deadline. The next second starts the renewal.
    clock.advance(24h * 6 - 61s);
    EXPECT_EQ(store.nextRefreshAt(), due);
    clock.advance(1s);
    EXPECT_FALSE(store.nextRefreshAt().has_value()) << "the renewal started on time";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.count("POST", QStringLiteral("/api/v1/auth/refresh")) == 1; }, 5000));
}

TEST_F(AuthStoreTest, FailedRenewalKeepsTheSessionUnlessRejected)
{
    signIn();
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::json(503, ""));
    // A 503 keeps the session but leaves no renewal armed. A later 401 on refresh signs out.
    QCoro::waitFor(store.renewNow());
    EXPECT_TRUE(store.session().has_value());
    EXPECT_FALSE(store.nextRefreshAt().has_value());

    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::json(401, ""));
    QCoro::waitFor(store.renewNow());
    EXPECT_FALSE(store.session().has_value());
}

// A server that does not answer in time counts as no network: the saved
// session opens the window unchecked, and a later restore checks it.
TEST_F(AuthStoreTest, RestoreAfterATimeOutCanBeRetried)
{
    secrets.item = storedSession().toJson();
    // With 300 ms limits the held profile request times out, and restore treats that like no
    // network.
    store.api()->setTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    server.routeOnce("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::held());
    QCoro::waitFor(store.restore());
    EXPECT_EQ(store.session(), storedSession());
    EXPECT_FALSE(store.profile().has_value());
    EXPECT_TRUE(secrets.item.has_value());

    // The second restore gets an answer, checks the session and loads the profile, clearing
    // nothing.
    server.route("GET", QStringLiteral("/api/v1/users/me"), FakeHttpResponse::json(200, kProfile));
    QCoro::waitFor(store.restore());
    ASSERT_TRUE(store.session().has_value());
    EXPECT_TRUE(store.profile().has_value());
    EXPECT_FALSE(store.error().has_value());
    EXPECT_FALSE(store.isRestoring());
}
