// Accounts: registration, sign-in, token renewal, sign-out and the profile.
#include "server/CorvalenServer.h"

#include "server/Crypto.h"

#include <QDateTime>
#include <QRegularExpression>

namespace corvalen::server {

namespace {
const QStringList kStatuses{QStringLiteral("online"), QStringLiteral("away"),
                            QStringLiteral("busy"), QStringLiteral("hidden")};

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

    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"), A::Public,
        [this](Request &r) {
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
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
            static const QRegularExpression userRe(QStringLiteral("^[A-Za-z0-9_.-]{2,32}$"));
            static const QRegularExpression mailRe(
                QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
            if (!userRe.match(*username).hasMatch())
                return Response::error(400, QStringLiteral("Usernames are 2 to 32 "
                                                           "letters, digits, dots, "
                                                           "dashes or underscores"));
            if (!mailRe.match(*email).hasMatch())
                return Response::error(400, QStringLiteral("Invalid email address"));
            if (password.size() < 8 || password.size() > 512)
                return Response::error(400, QStringLiteral("Passwords need 8 to 512 "
                                                           "characters"));
            if (m_db.scalar(QStringLiteral("SELECT 1 FROM users WHERE email = ?"), {*email})
                    .isValid())
                return Response::error(409, QStringLiteral("This email is already "
                                                           "registered"));
            if (m_db.scalar(QStringLiteral("SELECT 1 FROM users WHERE username = ?"), {*username})
                    .isValid())
                return Response::error(409, QStringLiteral("This username is taken"));
            Response later;
            later.deferred = [this, user = *username, mail = *email,
                              password](std::function<void(Response)> done) {
                const int iterations = m_config.passwordIterations;
                offMainThread(
                    [password, iterations] { return crypto::hashPassword(password, iterations); },
                    [this, user, mail, done](const QString &hash) {
                        done(finishRegistration(user, mail, hash));
                    });
            };
            return later;
        });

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
            auto q = m_db.exec(QStringLiteral("SELECT id, username, password_hash FROM "
                                              "users WHERE email = ?"),
                               {email.toString().trimmed()});
            const Response refused =
                Response::error(401, QStringLiteral("Invalid email or password"));
            if (!q || !q->next() || pw.toString().size() > 512)
                return refused;
            Response later;
            later.deferred = [this, password = pw.toString(), stored = q->value(2).toString(),
                              id = q->value(0).toString(), username = q->value(1).toString()](
                                 std::function<void(Response)> done) {
                offMainThread(
                    [password, stored] {
                        return crypto::verifyPassword(password, stored) ? QStringLiteral("ok")
                                                                        : QString();
                    },
                    [this, id, username, done](const QString &verdict) {
                        if (verdict.isEmpty()) {
                            done(Response::error(401, QStringLiteral("Invalid email or password")));
                            return;
                        }
                        done(Response::json(authJson(id, username, issueTokens(id))));
                    });
            };
            return later;
        });

    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/auth/refresh"), A::Public,
        [this](Request &r) {
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            const QJsonValue token = body.object.value(QStringLiteral("refresh_token"));
            if (!token.isString() || token.toString().isEmpty())
                return Response::error(400, QStringLiteral("\"refresh_token\" must be a string"));
            const QString hash = crypto::sha256Hex(token.toString());
            auto q = m_db.exec(QStringLiteral("SELECT t.user_id, t.session_id, u.username FROM "
                                              "tokens t JOIN users u ON u.id = t.user_id WHERE "
                                              "t.token_hash = ? AND t.kind = 'refresh' AND "
                                              "t.revoked = 0 AND t.expires_at > ?"),
                               {hash, QDateTime::currentSecsSinceEpoch()});
            if (!q || !q->next())
                return Response::error(401, QStringLiteral("Invalid or expired refresh token"));
            const QString userId = q->value(0).toString();
            const QString session = q->value(1).toString();
            const QString username = q->value(2).toString();
            Transaction tx(m_db);
            // The old refresh token is spent; access tokens already handed out stay
            // valid until they expire, so requests in flight are not refused.
            m_db.run(QStringLiteral("UPDATE tokens SET revoked = 1 WHERE token_hash = ?"), {hash});
            const auto tokens = issueTokens(userId, session);
            if (!tx.commit())
                return Response::error(500, QStringLiteral("Could not renew the session"));
            return Response::json(authJson(userId, username, tokens));
        });

    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"), A::Public,
                 [this](Request &r) {
                     auto body = parseJsonObject(r.body, true);
                     if (body.error)
                         return *body.error;
                     QString session;
                     const QJsonValue token = body.object.value(QStringLiteral("refresh_token"));
                     if (token.isString()) {
                         session = m_db.scalar(QStringLiteral("SELECT session_id FROM tokens "
                                                              "WHERE token_hash = ? AND kind = "
                                                              "'refresh'"),
                                               {crypto::sha256Hex(token.toString())})
                                       .toString();
                     }
                     if (session.isEmpty()) {
                         if (const auto owner = checkAccessToken(bearerToken(r)))
                             session = owner->sessionId;
                     }
                     if (session.isEmpty())
                         return Response::error(401, QStringLiteral("Not signed in"));
                     m_db.run(QStringLiteral("UPDATE tokens SET revoked = 1 WHERE session_id = ?"),
                              {session});
                     closeSessionSockets(session);
                     return Response::noContent();
                 });

    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/users/me"), A::Authenticated,
                 [this](Request &r) {
                     auto q = m_db.exec(QStringLiteral("SELECT id, username, display_name, "
                                                       "avatar_url, manual_status FROM users "
                                                       "WHERE id = ?"),
                                        {r.userId});
                     if (!q || !q->next())
                         return Response::error(404, QStringLiteral("User not found"));
                     QJsonObject o{{QStringLiteral("id"), q->value(0).toString()},
                                   {QStringLiteral("username"), q->value(1).toString()},
                                   {QStringLiteral("role"), QStringLiteral("user")},
                                   {QStringLiteral("status"), effectiveStatus(r.userId)},
                                   {QStringLiteral("manual_status"), q->value(4).toString()}};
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
                     const auto name =
                         requiredString(body.object, QStringLiteral("display_name"), 64, err, true);
                     if (!name)
                         return *err;
                     m_db.run(QStringLiteral("UPDATE users SET display_name = ? WHERE id = ?"),
                              {name->isEmpty() ? QVariant() : QVariant(*name), r.userId});
                     return Response::json(authorJson(r.userId));
                 });

    m_router.add(QStringLiteral("PUT"), QStringLiteral("/api/v1/users/me/status"), A::Authenticated,
                 [this](Request &r) {
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     const QString status = body.object.value(QStringLiteral("status")).toString();
                     if (!kStatuses.contains(status))
                         return Response::error(400, QStringLiteral("Status must be one of "
                                                                    "online, away, busy, hidden"));
                     setPresenceStatus(r.userId, status);
                     return Response::noContent();
                 });
}

Response CorvalenServer::finishRegistration(const QString &username, const QString &email,
                                            const QString &passwordHash)
{
    // Checked again: another registration may have taken the name meanwhile.
    Transaction tx(m_db);
    const auto id = createUser(username, email, passwordHash, {});
    if (!id)
        return Response::error(409, QStringLiteral("This email or username is already registered"));
    const auto tokens = issueTokens(*id);
    if (!tx.commit())
        return Response::error(500, QStringLiteral("Could not save the account"));
    return Response::json(authJson(*id, username, tokens), 201);
}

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
