// Sessions under attack: expired and revoked tokens end their sockets, a
// replayed refresh token ends the session, and sign-in cannot be used to
// guess passwords quickly or to tie up the server.
#include "RawConnection.h"
#include "ServerFixture.h"
#include "WsTestClient.h"

#include "server/CorvalenServer.h"
#include "server/Crypto.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

using SessionSecurity = ServerFixture;

// Sends the refresh token without any access token and returns the whole reply, so callers can
// read both the status and the new token pair.
LocalServer::Reply refresh(const LocalServer &server, const QString &token)
{
    return server.request("POST", "/api/v1/auth/refresh", QJsonObject{{"refresh_token", token}});
}

TEST(SocketExpiry, ASocketClosesWhenItsAccessTokenExpires)
{
    // With the access-token TTL set to 3, the socket opened with that token must be closed by the
    // server within 20,000 ms of waiting.
    LocalServer server({.demo = false, .extraArgs = {"--access-token-ttl", "3"}, .dataDir = {}});
    ASSERT_TRUE(server.start());
    const auto account = server.registerUser("eve", "eve@example.com", "password1");
    WsTestClient ws;
    ASSERT_TRUE(ws.open(server.baseUrl(), account.accessToken));
    EXPECT_TRUE(ws.waitClosed(20000));
    // An application code, not an error: the client reconnects as after any close.
    EXPECT_EQ(static_cast<int>(ws.socket().closeCode()), 4001);
}

TEST_F(SessionSecurity, ReplayingASpentRefreshTokenEndsTheWholeSession)
{
    // A second login gives bob a session separate from the one made in SetUp.
    const auto session = server.login("bob@example.com", "password-b");
    const auto renewed = refresh(server, session.refreshToken);
    ASSERT_EQ(renewed.status, 200);
    const QString access = renewed.data.toObject().value("access_token").toString();
    const QString newest = renewed.data.toObject().value("refresh_token").toString();
    WsTestClient ws;
    ASSERT_TRUE(ws.open(server.baseUrl(), access));

    // The first refresh spent session.refreshToken. Presenting it again is refused, and everything
    // that grew from it is revoked too: the socket opened with the renewed access token closes,
    // and both the newest refresh token and that access token are refused.
    EXPECT_EQ(refresh(server, session.refreshToken).status, 401);
    EXPECT_TRUE(ws.waitClosed());
    EXPECT_EQ(refresh(server, newest).status, 401);
    EXPECT_EQ(server.request("GET", "/api/v1/users/me", {}, access).status, 401);
    // Other sessions of the same account are untouched.
    EXPECT_EQ(get("/api/v1/users/me", bob).status, 200);
}

TEST_F(SessionSecurity, LogoutWithASpentRefreshTokenDoesNothing)
{
    // Unlike a replayed refresh, a logout with a spent token only returns 401 and leaves the
    // renewed access and refresh tokens valid.
    const auto session = server.login("bob@example.com", "password-b");
    const auto renewed = refresh(server, session.refreshToken);
    ASSERT_EQ(renewed.status, 200);
    const QString access = renewed.data.toObject().value("access_token").toString();
    const auto out = server.request("POST", "/api/v1/auth/logout",
                                    QJsonObject{{"refresh_token", session.refreshToken}});
    EXPECT_EQ(out.status, 401);
    EXPECT_EQ(server.request("GET", "/api/v1/users/me", {}, access).status, 200);
    EXPECT_EQ(refresh(server, renewed.data.toObject().value("refresh_token").toString()).status,
              200);
}

TEST_F(SessionSecurity, FailedSignInsAreLimitedPerAccount)
{
    // Ten wrong passwords for bob; after that even his right password gets 429 with an error text.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(server.login("bob@example.com", "wrong-password").ok(), false);
    const auto blocked =
        server.request("POST", "/api/v1/auth/login",
                       QJsonObject{{"email", "bob@example.com"}, {"password", "password-b"}});
    EXPECT_EQ(blocked.status, 429);
    EXPECT_FALSE(blocked.error().isEmpty());
    // Another account from the same address is not locked out by Bob's.
    EXPECT_TRUE(server.login("alice@example.com", "password-a").ok());
}

TEST_F(SessionSecurity, FailedSignInsAreLimitedPerAddress)
{
    // Fifty failures, each for a different unknown address, so no single account reaches its
    // limit. The next sign-in, for a real account with its right password, still gets 429, so this
    // limit is counted per client address.
    for (int i = 0; i < 50; ++i) {
        const auto reply =
            server.request("POST", "/api/v1/auth/login",
                           QJsonObject{{"email", QStringLiteral("nobody%1@example.com").arg(i)},
                                       {"password", "guess"}});
        ASSERT_EQ(reply.status, 401);
    }
    const auto blocked =
        server.request("POST", "/api/v1/auth/login",
                       QJsonObject{{"email", "alice@example.com"}, {"password", "password-a"}});
    EXPECT_EQ(blocked.status, 429);
}

TEST_F(SessionSecurity, ASignInFloodIsAnsweredBusyInsteadOfQueuedWithoutEnd)
{
    // Sixty raw connections each send one complete login request before any answer is read, so all
    // of them are waiting at once. Each must be answered within 30,000 ms with either 200 or 429,
    // and at least one of each is required.
    const QByteArray body = R"({"email":"alice@example.com","password":"password-a"})";
    const QByteArray request = "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                               "application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<RawConnection>());
        ASSERT_TRUE(flood.back()->open(server.port()));
        flood.back()->write(request);
    }
    int ok = 0, busy = 0;
    for (auto &c : flood) {
        const auto answer = c->readAnswer(30000);
        ASSERT_TRUE(answer);
        ok += answer->status == 200 ? 1 : 0;
        busy += answer->status == 429 ? 1 : 0;
    }
    EXPECT_EQ(ok + busy, 60);
    EXPECT_GT(busy, 0);
    EXPECT_GT(ok, 0);
}

TEST_F(SessionSecurity, UnknownAddressesTakeAsLongAsWrongPasswords)
{
    // Generous on purpose: without the stand-in hash an unknown address is
    // answered about a hundred times faster.
    const auto median = [&](const QString &email) {
        std::vector<qint64> times;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer clock;
            clock.start();
            server.login(email, "not-the-password");
            times.push_back(clock.nsecsElapsed());
        }
        std::sort(times.begin(), times.end());
        return times[2];
    };
    const qint64 known = median("carol@example.com");
    const qint64 unknown = median("nobody@example.com");
    EXPECT_GT(unknown * 4, known) << "known " << known / 1000 << " us, unknown " << unknown / 1000
                                  << " us";
}

TEST(PasswordUpgrade, AStoredPbkdf2HashIsReplacedByArgon2idAtTheNextSignIn)
{
    using namespace corvalen::server;
    // The data directory is seeded directly through CorvalenServer with a PBKDF2 hash at 1000
    // iterations. storedHash opens the same directory again and reads the users row; it is called
    // only while no LocalServer is running on that directory.
    QTemporaryDir dir;
    const auto storedHash = [&] {
        ServerConfig config;
        config.dataDir = dir.path();
        CorvalenServer store(config);
        QString error;
        EXPECT_TRUE(store.openStorage(&error)) << error.toStdString();
        return store.db()
            .scalar(QStringLiteral("SELECT password_hash FROM users WHERE email = ?"),
                    {QStringLiteral("old@example.com")})
            .toString();
    };
    {
        ServerConfig config;
        config.dataDir = dir.path();
        CorvalenServer store(config);
        QString error;
        ASSERT_TRUE(store.openStorage(&error)) << error.toStdString();
        ASSERT_TRUE(store.createUser("old", "old@example.com",
                                     crypto::hashPasswordPbkdf2("old-password", 1000), {}));
    }
    ASSERT_TRUE(storedHash().startsWith("pbkdf2-sha256$"));

    LocalServer server({.demo = false, .extraArgs = {}, .dataDir = dir.path()});
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.login("old@example.com", "old-password").ok());
    // The stored hash is read only after stop(); the sign-in above must already have replaced it
    // with Argon2id text.
    server.stop();
    EXPECT_TRUE(storedHash().startsWith("$argon2id$")) << storedHash().toStdString();
    // After restart the new Argon2id hash must still accept the old password and reject any other.
    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(server.login("old@example.com", "old-password").ok());
    EXPECT_FALSE(server.login("old@example.com", "other-password").ok());
}

} // namespace
