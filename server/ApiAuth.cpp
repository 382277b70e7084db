// Accounts: registration, sign-in, token renewal, sign-out and the profile.
#include "server/CorvalenServer.h"

#include "server/Crypto.h"

#include <QDateTime>
#include <QRegularExpression>

namespace corvalen::server {

namespace {
// Failed sign-ins allowed per window, per account and per address.
constexpr qint64 kFailureWindowSeconds = 15 * 60;
// The per-account limit applies to the trimmed, lowercased email the login route passes in; once
// an account has 10 failures in a window that began less than kFailureWindowSeconds ago, further
// sign-ins for it are refused before any password check.
constexpr int kMaxFailuresPerAccount = 10;
// The per-address limit is higher because several accounts can sign in from one peer address; 50
// failures from one address in the window refuse every account tried from it.
constexpr int kMaxFailuresPerAddress = 50;
// Entries kept per table; the oldest window goes first when it is full.
constexpr qsizetype kMaxFailureEntries = 10000;

// Accepted manual presence values; both the status route and setPresenceStatus check against this
// list, so an absent or non-string "status" reads as an empty string and is refused.
const QStringList kStatuses{QStringLiteral("online"), QStringLiteral("away"),
                            QStringLiteral("busy"), QStringLiteral("hidden")};

// Builds the body shared by registration, sign-in and refresh; the role is always the literal
// "user", and expires_at comes from the token pair as issued.
QJsonObject authJson(const QString &userId, const QString &username,
                     const CorvalenServer::TokenPair &tokens)
{
    return QJsonObject{{QStringLiteral("access_token"), tokens.accessToken},
                       {QStringLiteral("refresh_token"), tokens.refreshToken},
                       {QStringLiteral("user_id"), userId},
                       {QStringLiteral("username"), username},
                       {QStringLiteral("role"), QStringLiteral("user")},
                       {QStringLiteral("expires_at"), tokens.expiresAt}};
}
} // namespace

void CorvalenServer::addAuthRoutes()
{
    using A = Router::Access;

    // Registration validates everything cheap on the request thread and only then defers the slow
    // password hash, so a malformed or duplicate request is answered without any hashing work.
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"), A::Public,
        [this](Request &r) {
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            // requiredString fills err and returns an empty optional on failure, so err is only
            // dereferenced when the result is absent.
            const auto username = requiredString(body.object, QStringLiteral("username"), 32, err);
            if (!username)
                return *err;
            const auto email = requiredString(body.object, QStringLiteral("email"), 254, err);
            if (!email)
                return *err;
            const QJsonValue pw = body.object.value(QStringLiteral("password"));
            if (!pw.isString())
                return Response::error(400, QStringLiteral("Field \"password\" must be a "
                                                           "string"));
            const QString password = pw.toString();
            // Static so each pattern is compiled once; the username pattern anchors both ends, so
            // "ab" passes while "a" or "a b" fails.
            static const QRegularExpression userRe(QStringLiteral("^[A-Za-z0-9_.-]{2,32}$"));
            static const QRegularExpression mailRe(
                QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
            if (!userRe.match(*username).hasMatch())
                return Response::error(400, QStringLiteral("Usernames are 2 to 32 "
                                                           "letters, digits, dots, "
                                                           "dashes or underscores"));
            if (!mailRe.match(*email).hasMatch())
                return Response::error(400, QStringLiteral("Invalid email address"));
            // The length is counted in UTF-16 code units of the QString, not in bytes.
            if (password.size() < 8 || password.size() > 512)
                return Response::error(400, QStringLiteral("Passwords need 8 to 512 "
                                                           "characters"));
            // These early checks give specific 409 messages; a registration racing this one can
            // still slip between them and the insert, which finishRegistration answers when
            // createUser gives no id.
            if (m_db.scalar(QStringLiteral("SELECT 1 FROM users WHERE email = ?"), {*email})
                    .isValid())
                return Response::error(409, QStringLiteral("This email is already "
                                                           "registered"));
            if (m_db.scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), {*username})
                    .isValid())
                return Response::error(409, QStringLiteral("This username is taken"));
            Response later;
            // The deferred handler receives done and calls it once on every path: with the
            // registration result, with a 500 when hashing produced nothing, or with the busy
            // response when no worker could start.
            later.deferred = [this, user = *username, mail = *email,
                              password](std::function<void(Response)> done) {
                // The hash runs on another thread and its result callback does the database work;
                // offMainThread returning false means the work was not queued at all.
                const bool started =
                    offMainThread([password] { return crypto::hashPassword(password); },
                                  [this, user, mail, done](const QString &hash) {
                                      // An empty hash is taken as a hashing failure, so no account
                                      // row is written.
                                      if (hash.isEmpty()) {
                                          done(Response::error(
                                              500, QStringLiteral("Could not save the account")));
                                          return;
                                      }
                                      done(finishRegistration(user, mail, hash));
                                  });
                if (!started)
                    done(busyResponse());
            };
            return later;
        });

    // Sign-in looks the account up on the request thread and verifies the password off the main
    // thread; a failure is counted for throttling only once verification has actually said no.
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"), A::Public,
        [this](Request &r) {
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            const QJsonValue email = body.object.value(QStringLiteral("email"));
            const QJsonValue pw = body.object.value(QStringLiteral("password"));
            if (!email.isString() || !pw.isString())
                return Response::error(400, QStringLiteral("\"email\" and \"password\" "
                                                           "must be strings"));
            const QString mail = email.toString().trimmed().toLower();
            // Throttling is checked before the size checks and the lookup, so a locked account or
            // address gets 429 even with the right password.
            if (auto throttled = loginThrottled(mail, r.peerAddress))
                return *throttled;
            // Over-long input is refused like an ordinary bad sign-in, but it is not counted as a
            // failure and no hashing runs for it.
            if (pw.toString().size() > 512 || mail.size() > 254)
                return Response::error(401, QStringLiteral("Invalid email or password"));
            auto q = m_db.exec(QStringLiteral("SELECT id, username, password_hash FROM "
                                              "users WHERE email = ?"),
                               {mail});
            // An unknown address is checked against a stand-in hash: the answer
            // takes as long as for a real account and tells nothing.
            const bool known = q && q->next();
            Response later;
            // Values are copied out of the query into the capture because the handler runs later;
            // for an unknown email all three are empty, and the empty stored hash is what selects
            // the dummy check.
            later.deferred = [this, password = pw.toString(),
                              stored = known ? q->value(2).toString() : QString(),
                              id = known ? q->value(0).toString() : QString(),
                              username = known ? q->value(1).toString() : QString(), mail,
                              address = r.peerAddress](std::function<void(Response)> done) {
                const bool started = offMainThread(
                    [password, stored] {
                        // The worker returns a verdict string: empty for any failure, "ok" for a
                        // match needing no change, or otherwise a freshly computed hash to store.
                        if (stored.isEmpty()) {
                            crypto::verifyAgainstDummy(password);
                            return QString();
                        }
                        if (!crypto::verifyPassword(password, stored))
                            return QString();
                        // Stored with an older scheme or cost: upgraded now that
                        // the password is at hand.
                        return crypto::needsRehash(stored) ? crypto::hashPassword(password)
                                                           : QStringLiteral("ok");
                    },
                    [this, id, username, stored, mail, address, done](const QString &verdict) {
                        // An unknown email and a wrong password both land here, so both count as
                        // failures and get the same 401.
                        if (verdict.isEmpty()) {
                            recordLoginFailure(mail, address);
                            done(Response::error(401, QStringLiteral("Invalid email or password")));
                            return;
                        }
                        // Any verdict other than "ok" is a new hash; matching on the old hash in
                        // the WHERE clause skips the update if the stored hash changed while
                        // verification ran.
                        if (verdict != QLatin1String("ok"))
                            m_db.run(QStringLiteral("UPDATE users SET password_hash = ? WHERE id = "
                                                    "? AND password_hash = ?"),
                                     {verdict, id, stored});
                        // issueTokens gets only the user id here, unlike refresh, which passes the
                        // existing session.
                        done(Response::json(authJson(id, username, issueTokens(id))));
                    });
                if (!started)
                    done(busyResponse());
            };
            return later;
        });

    // Refresh rotates the refresh token: each one can be exchanged once, for a new pair in the
    // same session.
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/auth/refresh"), A::Public,
        [this](Request &r) {
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            const QJsonValue token = body.object.value(QStringLiteral("refresh_token"));
            if (!token.isString() || token.toString().isEmpty())
                return Response::error(400, QStringLiteral("\"refresh_token\" must be a string"));
            // Tokens are looked up by their SHA-256 hex digest, so the raw token is never compared
            // against the table.
            const QString hash = crypto::sha256Hex(token.toString());
            // Expired tokens and access tokens fail the WHERE clause and get the same 401 as
            // unknown ones; a revoked but unexpired refresh token is still returned so that its
            // reuse is caught below.
            auto q = m_db.exec(QStringLiteral("SELECT t.user_id, t.session_id, u.username, "
                                              "t.revoked FROM tokens t JOIN users u ON u.id = "
                                              "t.user_id WHERE t.token_hash = ? AND t.kind = "
                                              "'refresh' AND t.expires_at > ?"),
                               {hash, QDateTime::currentSecsSinceEpoch()});
            if (!q || !q->next())
                return Response::error(401, QStringLiteral("Invalid or expired refresh token"));
            if (q->value(3).toBool()) {
                // A spent refresh token used again: someone holds a copy. The
                // whole session ends, for the thief and the owner alike.
                revokeSession(q->value(1).toString());
                return Response::error(401, QStringLiteral("Invalid or expired refresh token"));
            }
            const QString userId = q->value(0).toString();
            const QString session = q->value(1).toString();
            const QString username = q->value(2).toString();
            // Revoking the old token and issuing the new pair share one transaction; if the commit
            // fails the client gets 500.
            Transaction tx(m_db);
            // The old refresh token is spent; access tokens already handed out stay
            // valid until they expire, so requests in flight are not refused.
            m_db.run(QStringLiteral("UPDATE tokens SET revoked = 1 WHERE token_hash = ?"), {hash});
            const auto tokens = issueTokens(userId, session);
            if (!tx.commit())
                return Response::error(500, QStringLiteral("Could not renew the session"));
            return Response::json(authJson(userId, username, tokens));
        });

    // Sign-out prefers a refresh token from the body and falls back to the bearer access token;
    // either way the whole session is revoked.
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"), A::Public,
                 [this](Request &r) {
                     auto body = parseJsonObject(r.body, true);
                     if (body.error)
                         return *body.error;
                     QString session;
                     const QJsonValue token = body.object.value(QStringLiteral("refresh_token"));
                     if (token.isString()) {
                         // Only a live refresh token signs out: a spent one does nothing.
                         session = m_db.scalar(QStringLiteral("SELECT session_id FROM tokens "
                                                              "WHERE token_hash = ? AND kind = "
                                                              "'refresh' AND revoked = 0 AND "
                                                              "expires_at > ?"),
                                               {crypto::sha256Hex(token.toString()),
                                                QDateTime::currentSecsSinceEpoch()})
                                       .toString();
                     }
                     // Reached when no refresh token was sent, or it was spent, expired or
                     // unknown.
                     if (session.isEmpty()) {
                         if (const auto owner = checkAccessToken(bearerToken(r)))
                             session = owner->sessionId;
                     }
                     // Neither the body nor the bearer token named a session.
                     if (session.isEmpty())
                         return Response::error(401, QStringLiteral("Not signed in"));
                     revokeSession(session);
                     return Response::noContent();
                 });

    // Returns the caller's profile; status is what effectiveStatus computes, while manual_status
    // is the stored choice.
    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/users/me"), A::Authenticated,
                 [this](Request &r) {
                     auto q = m_db.exec(QStringLiteral("SELECT id, username, display_name, "
                                                       "avatar_url, manual_status FROM users "
                                                       "WHERE id = ?"),
                                        {r.userId});
                     // r.userId comes from the authenticated request, so a 404 here means the
                     // account row is gone.
                     if (!q || !q->next())
                         return Response::error(404, QStringLiteral("User not found"));
                     QJsonObject o{{QStringLiteral("id"), q->value(0).toString()},
                                   {QStringLiteral("username"), q->value(1).toString()},
                                   {QStringLiteral("role"), QStringLiteral("user")},
                                   {QStringLiteral("status"), effectiveStatus(r.userId)},
                                   {QStringLiteral("manual_status"), q->value(4).toString()}};
                     // Empty or NULL columns leave the key out rather than sending empty strings.
                     if (!q->value(2).toString().isEmpty())
                         o.insert(QStringLiteral("display_name"), q->value(2).toString());
                     if (!q->value(3).toString().isEmpty())
                         o.insert(QStringLiteral("avatar_url"), q->value(3).toString());
                     return Response::json(o);
                 });

    m_router.add(QStringLiteral("PUT"), QStringLiteral("/api/v1/users/me"), A::Authenticated,
                 [this](Request &r) {
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     std::optional<Response> err;
                     // The trailing true lets an empty display name through; it is stored as NULL,
                     // which clears the name, and the GET route then omits the key.
                     const auto name =
                         requiredString(body.object, QStringLiteral("display_name"), 64, err, true);
                     if (!name)
                         return *err;
                     m_db.run(QStringLiteral("UPDATE users SET display_name = ? WHERE id = ?"),
                              {name->isEmpty() ? QVariant() : QVariant(*name), r.userId});
                     // Answers with authorJson for the caller, not with the profile shape of the
                     // GET route.
                     return Response::json(authorJson(r.userId));
                 });

    m_router.add(QStringLiteral("PUT"), QStringLiteral("/api/v1/users/me/status"), A::Authenticated,
                 [this](Request &r) {
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     // A missing or non-string field yields an empty string, which the list check
                     // refuses.
                     const QString status = body.object.value(QStringLiteral("status")).toString();
                     if (!kStatuses.contains(status))
                         return Response::error(400, QStringLiteral("Status must be one of "
                                                                    "online, away, busy, hidden"));
                     setPresenceStatus(r.userId, status);
                     return Response::noContent();
                 });
}

// Runs in the hash callback; createUser giving no id is answered as a duplicate email or username,
// and returning there leaves the transaction uncommitted.
Response CorvalenServer::finishRegistration(const QString &username, const QString &email,
                                            const QString &passwordHash)
{
    // Checked again: another registration may have taken the name meanwhile.
    Transaction tx(m_db);
    const auto id = createUser(username, email, passwordHash, {});
    if (!id)
        return Response::error(409, QStringLiteral("This email or username is already registered"));
    // The tokens are written in the same transaction as the user, so a failed commit loses both
    // together.
    const auto tokens = issueTokens(*id);
    if (!tx.commit())
        return Response::error(500, QStringLiteral("Could not save the account"));
    // 201 marks a new account; the body has the same shape as a sign-in answer.
    return Response::json(authJson(*id, username, tokens), 201);
}

// Returns the 429 response when either table is at its limit, or nullopt to let the sign-in go on;
// it only reads the tables.
std::optional<Response> CorvalenServer::loginThrottled(const QString &email, const QString &address)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!overLimit(m_failuresByAccount, email, kMaxFailuresPerAccount, now) &&
        !overLimit(m_failuresByAddress, address, kMaxFailuresPerAddress, now))
        return std::nullopt;
    Response r = Response::error(429, QStringLiteral("Too many failed sign-in attempts; try again "
                                                     "in 15 minutes"));
    // Retry-After is always the full window, 900 seconds, even when the open window ends sooner.
    r.headers.append(
        qMakePair(QByteArray("Retry-After"), QByteArray::number(kFailureWindowSeconds)));
    return r;
}

// A key is over its limit only while its window is open: with start 1000, count 10 and limit 10,
// now 1899 gives true, while at now 1900 the window has ended and it gives false.
bool CorvalenServer::overLimit(const QHash<QString, FailureWindow> &table, const QString &key,
                               int limit, qint64 now)
{
    const auto it = table.constFind(key);
    return it != table.cend() && now - it->start < kFailureWindowSeconds && it->count >= limit;
}

// Adds one failure for key, opening a new window when the key is absent or its window has ended;
// an insert is preceded by eviction, so the table never grows past kMaxFailureEntries.
void CorvalenServer::countFailure(QHash<QString, FailureWindow> &table, const QString &key,
                                  qint64 now)
{
    auto it = table.find(key);
    if (it == table.end()) {
        // Eviction is needed only when a new key must go into a full table; known keys are updated
        // in place.
        if (table.size() >= kMaxFailureEntries) {
            // Expired windows go first, then the oldest one.
            for (auto e = table.begin(); e != table.end();)
                e = now - e->start >= kFailureWindowSeconds ? table.erase(e) : std::next(e);
            // Every window is still open, so the one with the smallest start is dropped to make
            // room for exactly one entry; this scan is linear in the table size.
            if (table.size() >= kMaxFailureEntries) {
                auto oldest = table.begin();
                for (auto e = table.begin(); e != table.end(); ++e) {
                    if (e->start < oldest->start)
                        oldest = e;
                }
                table.erase(oldest);
            }
        }
        it = table.insert(key, FailureWindow{now, 0});
    }
    // A stale window restarts: with start 1000 and now 2000, more than 900 seconds on, it resets
    // to {2000, 0} and the increment below makes the count 1.
    if (now - it->start >= kFailureWindowSeconds)
        *it = FailureWindow{now, 0};
    ++it->count;
}

// Counts one failure against both the account and the address, with one timestamp for both.
void CorvalenServer::recordLoginFailure(const QString &email, const QString &address)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    countFailure(m_failuresByAccount, email, now);
    countFailure(m_failuresByAddress, address, now);
}

// Returns false without writing for a status outside kStatuses; presence is broadcast only when
// the effective status read before and after the write differs.
bool CorvalenServer::setPresenceStatus(const QString &userId, const QString &status)
{
    if (!kStatuses.contains(status))
        return false;
    const QString before = effectiveStatus(userId);
    m_db.run(QStringLiteral("UPDATE users SET manual_status = ? WHERE id = ?"), {status, userId});
    if (effectiveStatus(userId) != before)
        broadcastPresence(userId);
    return true;
}

} // namespace corvalen::server
