/*
 * Core of the server. The constructor registers every route group, and start opens the data folder
 * and database, seeds or extends demo data, then listens over HTTP. dispatch matches each request
 * to a route, enforces body-size limits and, for authenticated routes, resolves a bearer access
 * token to a user and session before calling the handler. Tokens are issued in access/refresh
 * pairs per session and looked up by their SHA-256 hash. Shared helpers create users, workspaces,
 * categories and channels with increasing order values, answer membership, role and
 * channel-visibility questions for the route files, and run slow password hashing on a bounded
 * thread pool.
 */
#include "server/CorvalenServer.h"

#include "server/Crypto.h"
#include "server/DemoData.h"
#include "server/HttpEndpoint.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QWebSocket>

namespace corvalen::server {

namespace {
// Bodies above 1024 × 1024 = 1048576 bytes are refused on ordinary routes. The two upload routes
// use the configured upload size instead.
constexpr qsizetype kMaxJsonBody = 1024 * 1024;
// Password hashing: as many at once as the machine has cores (at most two),
// and a short queue behind them; more than that is answered "busy".
constexpr int kHashThreads = 2;
// m_hashWaiting counts both running and queued jobs. offMainThread refuses new work once the count
// reaches 2 + 16 = 18.
constexpr int kHashQueue = 16;

// The two routes that take file bodies and therefore get the larger size limit.
bool isUploadPath(const QString &path)
{
    return path == QLatin1String("/api/v1/media/upload") ||
           path == QLatin1String("/api/v1/users/me/avatar");
}
} // namespace

// All routes are registered here, once, before start runs. The hash pool is capped at kHashThreads
// threads.
CorvalenServer::CorvalenServer(ServerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    m_hashPool.setMaxThreadCount(kHashThreads);
    addAuthRoutes();
    addWorkspaceRoutes();
    addAdminRoutes();
    addDmRoutes();
    addFileRoutes();
    addMiscRoutes();
}

CorvalenServer::~CorvalenServer()
{
    // Each socket is first disconnected from this object, so its signals no longer reach a server
    // being destroyed. It is then aborted and scheduled for deletion.
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    m_connections.clear();
    // The HTTP endpoint is destroyed before the database closes, because it was built with a
    // reference to this server.
    m_http.reset();
    m_db.close();
}

QString CorvalenServer::filesDir() const
{
    return m_config.dataDir + QStringLiteral("/files");
}

bool CorvalenServer::openStorage(QString *error)
{
    // mkpath also succeeds when the folder already exists, so this fails only when a folder cannot
    // be made. Uploaded files live under dataDir/files.
    if (!QDir().mkpath(m_config.dataDir) || !QDir().mkpath(filesDir())) {
        if (error)
            *error = QStringLiteral("cannot create the data folder %1").arg(m_config.dataDir);
        return false;
    }
    // The database file sits in dataDir. When opening fails, m_db.open fills in error.
    return m_db.open(m_config.dataDir + QStringLiteral("/corvalen.sqlite3"), error);
}

bool CorvalenServer::start(QString *error)
{
    if (!openStorage(error))
        return false;
    // In demo mode, a full data set is seeded only into an empty database. An existing database
    // gets demo history added instead.
    if (m_config.demo && m_db.isEmpty()) {
        if (!seedDemoData(*this, error))
            return false;
    } else if (m_config.demo) {
        if (!addDemoHistory(*this, error))
            return false;
        // An empty setting leaves the stored password untouched.
        if (!m_config.demoSecondPassword.isEmpty()) {
            // Demo data made earlier: the second demo account takes the password now given.
            m_db.run(QStringLiteral("UPDATE users SET password_hash = ? WHERE email = ?"),
                     {crypto::hashPassword(m_config.demoSecondPassword),
                      QStringLiteral("maya@corvalen.local")});
        }
    }
    // Listening begins only after storage and demo data are ready, so no request can reach a
    // database that is not open.
    m_http = std::make_unique<HttpEndpoint>(*this, m_config);
    if (!m_http->listen(m_config.host, m_config.port, error))
        return false;
    // m_port takes the port the endpoint reports after listening, not the configured value.
    m_port = m_http->port();
    return true;
}

// Formats epoch seconds as UTC text with the pattern shown. Every timestamp written by the
// creation helpers comes from here, through nowText.
QString CorvalenServer::timeText(qint64 epochSeconds)
{
    return QDateTime::fromSecsSinceEpoch(epochSeconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString CorvalenServer::nowText()
{
    return timeText(QDateTime::currentSecsSinceEpoch());
}

// Runs work on the hash pool and passes its result to then on this object's thread. It returns
// false without queuing when 18 jobs are already counted, so the caller can answer with
// busyResponse.
bool CorvalenServer::offMainThread(std::function<QString()> work,
                                   std::function<void(const QString &)> then)
{
    if (m_hashWaiting >= kHashThreads + kHashQueue)
        return false;
    ++m_hashWaiting;
    // The QPointer lets both lambdas see whether the server was destroyed while work ran. If it
    // was, the result is dropped.
    QPointer<CorvalenServer> self(this);
    m_hashPool.start([self, work = std::move(work), then = std::move(then)] {
        const QString result = work();
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, then, result] {
                if (!self)
                    return;
                // The slot is released only here, so each job counts against the limit from
                // submission until its callback runs.
                --self->m_hashWaiting;
                then(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

Response CorvalenServer::busyResponse() const
{
    // Answers 429 with a Retry-After header of 5 seconds.
    Response r = Response::error(429, QStringLiteral("The server is busy signing other people in; "
                                                     "try again in a few seconds"));
    r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("5")));
    return r;
}

// ---- HTTP dispatch --------------------------------------------------------

QString CorvalenServer::bearerToken(const Request &request)
{
    // The scheme is matched case-insensitively, and the header must be longer than 7 bytes, so
    // "Bearer " alone yields no token. Example: "bearer abc " gives "abc" after trimming.
    const QByteArray header = request.header("authorization");
    if (header.size() > 7 && header.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(header.mid(7).trimmed());
    return {};
}

Response CorvalenServer::dispatch(Request &request)
{
    QStringList params;
    // The router fills params with the path segments that matched {} in the route pattern.
    const auto match = m_router.match(request.method, request.path, params);
    if (!match.handler) {
        // pathKnown separates a path served under another method (405) from an unknown path (404).
        if (match.pathKnown)
            return Response::error(405, QStringLiteral("Method not allowed"));
        return Response::error(404, QStringLiteral("Not found"));
    }
    request.params = params;
    const bool isUpload = isUploadPath(request.path);
    // Upload routes are allowed the file limit plus 64 KiB for multipart framing, the same figure
    // bodyLimit uses.
    const qint64 limit = isUpload ? m_config.maxUploadBytes + 64 * 1024 : kMaxJsonBody;
    if (request.body.size() > limit)
        return bodyTooLarge(request);
    if (match.access == Router::Access::Authenticated) {
        QString token = bearerToken(request);
        // File addresses may carry the token as a query item (images, downloads).
        if (token.isEmpty() && request.path.startsWith(QLatin1String("/files/")))
            token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        // An unknown, expired or revoked token all get the same 401.
        const auto owner = checkAccessToken(token);
        if (!owner)
            return Response::error(401, QStringLiteral("Missing, expired or revoked access token"));
        request.userId = owner->userId;
        request.sessionId = owner->sessionId;
    }
    // Public routes run with userId and sessionId left as they arrived.
    return (*match.handler)(request);
}

Response CorvalenServer::bodyTooLarge(const Request &head) const
{
    // Upload paths get the message that names the file limit; every other path gets a plain 413.
    if (!isUploadPath(head.path))
        return Response::error(413, QStringLiteral("Request body too large"));
    return uploadTooLarge();
}

Response CorvalenServer::uploadTooLarge() const
{
    // The error body from Response::error is parsed again and max_bytes is added, keeping its
    // other fields.
    Response r = Response::error(
        413, QStringLiteral("The file is larger than %1 bytes").arg(m_config.maxUploadBytes));
    // The limit as a number too, for clients that tell their users.
    QJsonObject body = QJsonDocument::fromJson(r.body).object();
    body.insert(QStringLiteral("max_bytes"), m_config.maxUploadBytes);
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

// Decides from the request head alone how many body bytes to accept. Only a POST to an upload path
// can go above 1 MiB, and only when it carries a valid access token.
qint64 CorvalenServer::bodyLimit(const Request &head, std::optional<Response> &refusal)
{
    if (!isUploadPath(head.path) || head.method != QLatin1String("POST"))
        return kMaxJsonBody;
    // Only a signed-in user may make the server take in a large body.
    if (!checkAccessToken(bearerToken(head))) {
        // With no valid token, a declared Content-Length above 1 MiB is refused at once with 401
        // instead of being read. A smaller declared length still gets the 1 MiB limit.
        if (head.header("content-length").toLongLong() > kMaxJsonBody)
            refusal = Response::error(401, QStringLiteral("Missing, expired or revoked access "
                                                          "token"));
        return kMaxJsonBody;
    }
    return m_config.maxUploadBytes + 64 * 1024; // the file and its multipart framing
}

std::optional<CorvalenServer::TokenOwner> CorvalenServer::checkAccessToken(const QString &token)
{
    // Tokens longer than 256 characters are refused before any hashing or database lookup.
    if (token.isEmpty() || token.size() > 256)
        return std::nullopt;
    // The presented token is hashed and matched against access-kind rows only. The row must not be
    // revoked, and its expiry must be later than the current epoch second.
    auto q = m_db.exec(QStringLiteral("SELECT user_id, session_id, expires_at FROM tokens WHERE "
                                      "token_hash = ? AND kind = 'access' AND revoked = 0 AND "
                                      "expires_at > ?"),
                       {crypto::sha256Hex(token), QDateTime::currentSecsSinceEpoch()});
    if (!q || !q->next())
        return std::nullopt;
    return TokenOwner{q->value(0).toString(), q->value(1).toString(), q->value(2).toLongLong()};
}

CorvalenServer::TokenPair CorvalenServer::issueTokens(const QString &userId,
                                                      const QString &sessionId)
{
    // An empty sessionId starts a new session. A caller that passes an existing id keeps both new
    // tokens in that session.
    const QString session = sessionId.isEmpty() ? crypto::newId() : sessionId;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The plain tokens go back to the caller and only their SHA-256 hashes are stored. Each row
    // has its own kind and lifetime: access rows use accessTokenTtl and refresh rows use
    // refreshTokenTtl.
    TokenPair pair{crypto::randomToken(), crypto::randomToken(),
                   timeText(now + m_config.accessTokenTtl)};
    m_db.run(QStringLiteral("INSERT INTO tokens (token_hash, session_id, user_id, kind, "
                            "expires_at) VALUES (?, ?, ?, 'access', ?)"),
             {crypto::sha256Hex(pair.accessToken), session, userId, now + m_config.accessTokenTtl});
    m_db.run(
        QStringLiteral("INSERT INTO tokens (token_hash, session_id, user_id, kind, "
                       "expires_at) VALUES (?, ?, ?, 'refresh', ?)"),
        {crypto::sha256Hex(pair.refreshToken), session, userId, now + m_config.refreshTokenTtl});
    return pair;
}

// ---- creation helpers shared by routes and demo data ----------------------

std::optional<QString> CorvalenServer::createUser(const QString &username, const QString &email,
                                                  const QString &passwordHash,
                                                  const QString &displayName)
{
    const QString id = crypto::newId();
    // An empty display name is stored as NULL. A failed insert returns nullopt.
    if (!m_db.run(QStringLiteral("INSERT INTO users (id, username, email, password_hash, "
                                 "display_name, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                  {id, username, email, passwordHash,
                   displayName.isEmpty() ? QVariant() : QVariant(displayName), nowText()}))
        return std::nullopt;
    return id;
}

std::optional<QString> CorvalenServer::createWorkspace(const QString &ownerId, const QString &name,
                                                       bool withDefaults)
{
    const QString id = crypto::newId();
    // seq is one more than the highest so far, or 1 for the first workspace. GET /servers sorts by
    // it.
    const qint64 seq =
        m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM servers")).toLongLong();
    if (!m_db.run(QStringLiteral("INSERT INTO servers (id, name, owner_id, created_at, seq) VALUES "
                                 "(?, ?, ?, ?, ?)"),
                  {id, name, ownerId, nowText(), seq}))
        return std::nullopt;
    // The creator becomes the owner member. Any failing step returns nullopt and leaves the rows
    // already written to the caller's transaction.
    if (!addMember(id, ownerId, QStringLiteral("owner")))
        return std::nullopt;
    if (withDefaults) {
        const auto category = createCategory(id, QStringLiteral("Text Channels"));
        if (!category ||
            !createChannel(id, QStringLiteral("general"), QStringLiteral("text"), *category))
            return std::nullopt;
    }
    return id;
}

bool CorvalenServer::addMember(const QString &serverId, const QString &userId, const QString &role)
{
    const qint64 seq =
        m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM members")).toLongLong();
    // seq is shared across all workspaces and gives join order. With OR IGNORE, an insert that
    // hits a uniqueness conflict is skipped without error.
    return m_db.run(QStringLiteral("INSERT OR IGNORE INTO members (server_id, user_id, role, seq) "
                                   "VALUES (?, ?, ?, ?)"),
                    {serverId, userId, role, seq});
}

std::optional<QString> CorvalenServer::createCategory(const QString &serverId, const QString &name)
{
    const QString id = crypto::newId();
    // Positions start at 0 in each workspace: with no rows MAX is NULL, and COALESCE turns that
    // into 0. With positions 0 and 1 present, the next is 2.
    const qint64 position =
        m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(position) + 1, 0) FROM categories WHERE "
                                   "server_id = ?"),
                    {serverId})
            .toLongLong();
    if (!m_db.run(QStringLiteral("INSERT INTO categories (id, server_id, name, position) VALUES "
                                 "(?, ?, ?, ?)"),
                  {id, serverId, name, position}))
        return std::nullopt;
    return id;
}

std::optional<QString> CorvalenServer::createChannel(const QString &serverId, const QString &name,
                                                     const QString &type, const QString &categoryId,
                                                     const QString &topic)
{
    const QString id = crypto::newId();
    const qint64 position =
        m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(position) + 1, 0) FROM channels WHERE "
                                   "server_id = ?"),
                    {serverId})
            .toLongLong();
    // The position inside a category has its own sequence. An empty categoryId matches rows whose
    // category is NULL through COALESCE(category_id, ''), so uncategorised channels share one
    // sequence.
    const qint64 inCategory =
        m_db.scalar(
                QStringLiteral("SELECT COALESCE(MAX(position_in_category) + 1, 0) FROM "
                               "channels WHERE server_id = ? AND COALESCE(category_id, '') = ?"),
                {serverId, categoryId})
            .toLongLong();
    if (!m_db.run(QStringLiteral("INSERT INTO channels (id, server_id, name, type, topic, "
                                 "category_id, position, position_in_category) VALUES (?, ?, ?, "
                                 "?, ?, ?, ?, ?)"),
                  {id, serverId, name, type, topic.isEmpty() ? QVariant() : QVariant(topic),
                   categoryId.isEmpty() ? QVariant() : QVariant(categoryId), position, inCategory}))
        return std::nullopt;
    return id;
}

// ---- authorisation helpers -------------------------------------------------

std::optional<QString> CorvalenServer::roleOf(const QString &serverId, const QString &userId)
{
    const QVariant role =
        m_db.scalar(QStringLiteral("SELECT role FROM members WHERE server_id = ? AND user_id = ?"),
                    {serverId, userId});
    // No matching row gives an invalid QVariant, which means the user is not a member.
    if (!role.isValid())
        return std::nullopt;
    return role.toString();
}

std::optional<Response> CorvalenServer::requireMember(const QString &serverId,
                                                      const QString &userId, bool needAdmin,
                                                      QString *roleOut)
{
    const auto role = roleOf(serverId, userId);
    // Workspaces the user does not belong to are indistinguishable from missing ones.
    if (!role)
        return Response::error(404, QStringLiteral("Workspace not found"));
    // Admin-only actions need a role that passes isAdminRole. roleOut is filled only when the
    // check passes.
    if (needAdmin && !isAdminRole(*role))
        return Response::error(403, QStringLiteral("Only owners and admins can do this"));
    if (roleOut)
        *roleOut = *role;
    return std::nullopt;
}

// Columns are read by position, so any query passed here must select them in loadChannel's order,
// with restricted at index 8.
ChannelRow CorvalenServer::channelFromQuery(const QSqlQuery &q)
{
    ChannelRow c;
    c.id = q.value(0).toString();
    c.serverId = q.value(1).toString();
    c.name = q.value(2).toString();
    c.type = q.value(3).toString();
    c.topic = q.value(4).toString();
    c.categoryId = q.value(5).toString();
    c.position = q.value(6).toLongLong();
    c.positionInCategory = q.value(7).toLongLong();
    c.restricted = q.value(8).toBool();
    return c;
}

std::optional<ChannelRow> CorvalenServer::loadChannel(const QString &channelId)
{
    auto q = m_db.exec(QStringLiteral("SELECT id, server_id, name, type, topic, category_id, "
                                      "position, position_in_category, restricted FROM channels "
                                      "WHERE id = ?"),
                       {channelId});
    if (!q || !q->next())
        return std::nullopt;
    return channelFromQuery(*q);
}

// Columns are read by position, in the same order as kMessageColumns and the SELECT in
// loadMessage.
MessageRow CorvalenServer::messageFromQuery(const QSqlQuery &q)
{
    MessageRow m;
    m.id = q.value(0).toString();
    m.channelId = q.value(1).toString();
    m.authorId = q.value(2).toString();
    m.content = q.value(3).toString();
    m.editedAt = q.value(4).toString();
    m.deleted = q.value(5).toBool();
    m.createdAt = q.value(6).toString();
    m.parentId = q.value(7).toString();
    m.replyCount = q.value(8).toLongLong();
    m.attachmentUrl = q.value(9).toString();
    m.attachmentName = q.value(10).toString();
    m.attachmentType = q.value(11).toString();
    return m;
}

std::optional<MessageRow> CorvalenServer::loadMessage(const QString &messageId)
{
    auto q = m_db.exec(QStringLiteral("SELECT id, channel_id, author_id, content, edited_at, "
                                      "deleted, created_at, parent_id, reply_count, "
                                      "attachment_url, attachment_name, attachment_type FROM "
                                      "messages WHERE id = ?"),
                       {messageId});
    if (!q || !q->next())
        return std::nullopt;
    return messageFromQuery(*q);
}

// A non-member sees nothing, and owners and admins see every channel. For anyone else, an
// unrestricted channel is open to all members, and a restricted one needs a grant to the user or
// to a group the user belongs to.
bool CorvalenServer::canSeeChannel(const ChannelRow &channel, const QString &userId)
{
    const auto role = roleOf(channel.serverId, userId);
    if (!role)
        return false;
    if (isAdminRole(*role))
        return true;
    // Restriction is the channel's own state: losing its last principal (a
    // deleted group) leaves it to owners and admins, never open to all.
    const bool restricted =
        channel.restricted ||
        m_db.scalar(QStringLiteral("SELECT 1 FROM channel_access WHERE channel_id = ? LIMIT 1"),
                    {channel.id})
            .isValid();
    if (!restricted)
        return true;
    // Example: a channel granted only to group G is visible to a plain member exactly when a
    // group_members row links that user to G.
    return m_db
        .scalar(QStringLiteral("SELECT 1 FROM channel_access a WHERE a.channel_id = ? AND "
                               "((a.principal_type = 'user' AND a.principal_id = ?) OR "
                               "(a.principal_type = 'group' AND EXISTS (SELECT 1 FROM "
                               "group_members g WHERE g.group_id = a.principal_id AND "
                               "g.user_id = ?))) LIMIT 1"),
                {channel.id, userId, userId})
        .isValid();
}

QStringList CorvalenServer::serverMembers(const QString &serverId)
{
    QStringList out;
    auto q = m_db.exec(
        QStringLiteral("SELECT user_id FROM members WHERE server_id = ? ORDER BY seq"), {serverId});
    while (q && q->next())
        out << q->value(0).toString();
    return out;
}

// Lists the users who should receive a channel's events, following the same rules as canSeeChannel
// but in one query. An unrestricted channel reaches every member of its workspace in join order.
QStringList CorvalenServer::channelAudience(const ChannelRow &channel)
{
    const bool restricted =
        channel.restricted ||
        m_db.scalar(QStringLiteral("SELECT 1 FROM channel_access WHERE channel_id = ? LIMIT 1"),
                    {channel.id})
            .isValid();
    if (!restricted)
        return serverMembers(channel.serverId);
    // One query for the readers: owners, admins and the principals' members.
    QStringList out;
    auto q = m_db.exec(
        QStringLiteral("SELECT m.user_id FROM members m WHERE m.server_id = ? AND (m.role IN "
                       "('owner', 'admin') OR EXISTS (SELECT 1 FROM channel_access a WHERE "
                       "a.channel_id = ? AND ((a.principal_type = 'user' AND a.principal_id = "
                       "m.user_id) OR (a.principal_type = 'group' AND EXISTS (SELECT 1 FROM "
                       "group_members g WHERE g.group_id = a.principal_id AND g.user_id = "
                       "m.user_id))))) ORDER BY m.seq"),
        {channel.serverId, channel.id});
    while (q && q->next())
        out << q->value(0).toString();
    return out;
}

// Returns everyone who shares at least one workspace with the user. DISTINCT keeps each person
// once even across several shared workspaces, and the user is added if they belong to no
// workspace.
QStringList CorvalenServer::presenceAudience(const QString &userId)
{
    QStringList out;
    auto q = m_db.exec(QStringLiteral("SELECT DISTINCT b.user_id FROM members a JOIN members b ON "
                                      "a.server_id = b.server_id WHERE a.user_id = ?"),
                       {userId});
    while (q && q->next())
        out << q->value(0).toString();
    if (!out.contains(userId))
        out << userId;
    return out;
}

} // namespace corvalen::server
