// Many requests meeting an expired access token at once: one refresh for all
// of them, every request repeated with the new token, and the session kept,
// also when the refresh itself never answers.
#include "core/AuthStore.h"

#include "FakeHttpServer.h"
#include "ManualClock.h"
#include "MemorySecretBackend.h"

#include <QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Fifty requests are all started before any of them is awaited.
constexpr int kRequests = 50;

const QByteArray kSignIn =
    R"({"access_token":"acc-1","refresh_token":"ref-1","user_id":"u1","username":"ann",)"
    R"("role":"member","expires_at":"2030-01-01T00:10:00Z"})";
const QByteArray kRenewed =
    R"({"access_token":"acc-2","refresh_token":"ref-2","user_id":"u1","username":"ann",)"
    R"("role":"member","expires_at":"2030-01-01T00:40:00Z"})";

class TokenStorm : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("CORVALEN_NO_KEYCHAIN");
        KeychainStore::removeFallback();
        // Signing in fills the session with acc-1 and ref-1 from kSignIn.
        server.route("POST", QStringLiteral("/api/v1/auth/login"),
                     FakeHttpResponse::json(200, kSignIn));
        server.route("GET", QStringLiteral("/api/v1/users/me"),
                     FakeHttpResponse::json(200, R"({"id":"u1","username":"ann"})"));
        QCoro::waitFor(
            store.login(server.baseUrl(), QStringLiteral("a@b.c"), QStringLiteral("pw")));
        ASSERT_TRUE(store.session().has_value());
        // acc-1 has expired on the server: only acc-2 opens the storm paths.
        server.setFallback([](const FakeHttpRequest &request) {
            if (request.header("Authorization") == "Bearer acc-2")
                return FakeHttpResponse::json(200, '"' + request.path().toUtf8() + '"');
            return FakeHttpResponse::json(401, R"({"error":"expired"})");
        });
    }

    // All tasks are created before any is awaited, so every request meets the expired token
    // together.
    std::vector<QCoro::Task<APIResult<QByteArray>>> storm()
    {
        std::vector<QCoro::Task<APIResult<QByteArray>>> tasks;
        for (int i = 0; i < kRequests; ++i)
            tasks.push_back(store.api()->send(QStringLiteral("GET"),
                                              QStringLiteral("/api/v1/storm/%1").arg(i)));
        return tasks;
    }

    // Counts storm requests sent with exactly this Authorization value; each comparison adds 0 or
    // 1.
    int stormRequests(const QByteArray &bearer) const
    {
        int n = 0;
        for (const FakeHttpRequest &r : server.requests())
            n += r.path().startsWith(QLatin1String("/api/v1/storm/")) &&
                 r.header("Authorization") == bearer;
        return n;
    }

    std::optional<Session> saved()
    {
        const auto bytes = QCoro::waitFor(store.keychain()->load());
        // Reads what the store holds in its keychain and decodes it, or gives nullopt when nothing
        // is stored.
        return bytes ? Session::fromJson(*bytes) : std::nullopt;
    }

    FakeHttpServer server;
    MemorySecretState secrets;
    // Fixed wall time; the renewal never fires on its own during a storm.
    ManualClock clock = [] {
        ManualClock c;
        c.wall = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
        return c;
    }();
    // Declared after clock and secrets, so both exist before the store is built from pointers to
    // them.
    AuthStore store{std::make_unique<MemorySecretBackend>(&secrets), nullptr, &clock};
};

} // namespace

TEST_F(TokenStorm, OneRefreshAndEveryRequestRepeatedWithTheNewToken)
{
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kRenewed));
    auto tasks = storm();
    for (int i = 0; i < kRequests; ++i) {
        const auto result = QCoro::waitFor(tasks[size_t(i)]);
        ASSERT_TRUE(result.ok()) << i << ": " << result.error().message.toStdString();
        EXPECT_EQ(result.value(), QStringLiteral("\"/api/v1/storm/%1\"").arg(i).toUtf8());
    }
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    // Each request goes out twice: first with acc-1, which gets a 401, then again with acc-2.
    EXPECT_EQ(stormRequests("Bearer acc-1"), kRequests);
    EXPECT_EQ(stormRequests("Bearer acc-2"), kRequests);
    ASSERT_TRUE(store.session().has_value());
    EXPECT_EQ(store.session()->accessToken, QStringLiteral("acc-2"));
    // Saving the renewed session may still be in progress, so the test waits until ref-2 shows up
    // in the store.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto s = saved();
        return s && s->refreshToken == QStringLiteral("ref-2");
    }));
}

TEST_F(TokenStorm, RefreshTimingOutFailsTheRequestsAndKeepsTheSession)
{
    // Both limits are shortened to 400 ms, so the unanswered refresh fails quickly.
    store.api()->setTimeouts(std::chrono::milliseconds(400), std::chrono::milliseconds(400));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"), FakeHttpResponse::held());
    auto tasks = storm();
    for (int i = 0; i < kRequests; ++i) {
        const auto result = QCoro::waitFor(tasks[size_t(i)]);
        ASSERT_FALSE(result.ok()) << i;
        // The requests fail as transport errors rather than as refused credentials.
        EXPECT_TRUE(result.error().isTransport()) << result.error().message.toStdString();
    }
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 1);
    // No request was repeated, since no new token ever arrived.
    EXPECT_EQ(stormRequests("Bearer acc-2"), 0);
    // Not signed out: the stored session is the one from before the storm.
    ASSERT_TRUE(store.session().has_value());
    EXPECT_EQ(store.session()->refreshToken, QStringLiteral("ref-1"));
    const auto kept = saved();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->refreshToken, QStringLiteral("ref-1"));

    // Once the server answers again, the next storm goes through.
    store.api()->setTimeouts(std::chrono::seconds(15), std::chrono::seconds(60));
    server.route("POST", QStringLiteral("/api/v1/auth/refresh"),
                 FakeHttpResponse::json(200, kRenewed));
    auto again = storm();
    for (auto &task : again)
        EXPECT_TRUE(QCoro::waitFor(task).ok());
    // Two refreshes in all: the one that timed out and a single one shared by the whole second
    // storm.
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/refresh")), 2);
}
