#pragma once

#include "server/Database.h"
#include "server/HttpTypes.h"
#include "server/Router.h"
#include "server/ServerConfig.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QThreadPool>
#include <QWebSocketProtocol>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QWebSocket;

namespace corvalen::server {

class HttpEndpoint;

struct ChannelRow {
    QString id;
    QString serverId;
    QString name;
    QString type;
    QString topic;      // empty = none
    QString categoryId; // empty = none
    qint64 position = 0;
    qint64 positionInCategory = 0;
    bool restricted = false; // kept when the last principal goes: owners and admins only
};

struct MessageRow {
    QString id;
    QString channelId;
    QString authorId;
    QString content;
    QString editedAt;
    bool deleted = false;
    QString createdAt;
    QString parentId;
    qint64 replyCount = 0;
    QString attachmentUrl;
    QString attachmentName;
    QString attachmentType;
};

// Every list answer holds at most this many entries (the newest, where order
// is by time), like a channel's history.
constexpr int kListLimit = 500;

// The whole local server: storage, REST routes, the realtime hub.
class CorvalenServer : public QObject {
    Q_OBJECT
public:
    explicit CorvalenServer(ServerConfig config, QObject *parent = nullptr);
    ~CorvalenServer() override;

    // Opens the data folder, seeds demo data when asked, starts listening.
    bool start(QString *error);
    // Only the storage part of start(): for tools that prepare a data folder.
    bool openStorage(QString *error);
    quint16 port() const { return m_port; }
    const ServerConfig &config() const { return m_config; }
    Database &db() { return m_db; }

    // Used by the demo data and by tools that seed a data folder directly.
    struct TokenPair {
        QString accessToken;
        QString refreshToken;
        QString expiresAt;
    };
    std::optional<QString> createUser(const QString &username, const QString &email,
                                      const QString &passwordHash, const QString &displayName);
    TokenPair issueTokens(const QString &userId, const QString &sessionId = {});
    std::optional<QString> createWorkspace(const QString &ownerId, const QString &name,
                                           bool withDefaults);
    bool addMember(const QString &serverId, const QString &userId, const QString &role);
    std::optional<QString> createCategory(const QString &serverId, const QString &name);
    std::optional<QString> createChannel(const QString &serverId, const QString &name,
                                         const QString &type, const QString &categoryId,
                                         const QString &topic = {});
    std::optional<MessageRow> insertMessage(const QString &channelId, const QString &authorId,
                                            const QString &content, const QString &parentId,
                                            const QString &attachmentUrl = {},
                                            const QString &attachmentName = {},
                                            const QString &attachmentType = {});

    static QString nowText();
    static QString timeText(qint64 epochSeconds);

    // HTTP entry points used by HttpEndpoint.
    Response dispatch(Request &request);
    std::optional<Response> checkUpgrade(const Request &request);
    // `transport` is the TCP socket under it.
    void acceptSocket(QWebSocket *socket, QTcpSocket *transport);
    // The largest body the request's route takes, decided from its head alone;
    // fills `refusal` when the head already rules the request out.
    qint64 bodyLimit(const Request &head, std::optional<Response> &refusal);
    // The 413 answer for a body over its limit; an upload's names the limit
    // ("max_bytes") as well as saying it.
    Response bodyTooLarge(const Request &head) const;
    Response uploadTooLarge() const;

private:
    // Routes, by family (each in its own file).
    void addAuthRoutes();
    void addWorkspaceRoutes();
    void addAdminRoutes();
    void addDmRoutes();
    void addFileRoutes();
    void addMiscRoutes();

    // Runs `work` on the hashing threads (slow password hashing) and `then`
    // with its result back on the main thread. False, and nothing runs, when
    // too many are waiting already.
    bool offMainThread(std::function<QString()> work, std::function<void(const QString &)> then);
    // Failed sign-ins, per account and per address: too many within the
    // window refuse further attempts for the rest of it.
    struct FailureWindow {
        qint64 start = 0;
        int count = 0;
    };
    std::optional<Response> loginThrottled(const QString &email, const QString &address);
    void recordLoginFailure(const QString &email, const QString &address);
    static void countFailure(QHash<QString, FailureWindow> &table, const QString &key, qint64 now);
    static bool overLimit(const QHash<QString, FailureWindow> &table, const QString &key, int limit,
                          qint64 now);
    Response busyResponse() const;

    // Authentication.
    struct TokenOwner {
        QString userId;
        QString sessionId;
        qint64 expiresAt = 0; // seconds since the epoch
    };
    std::optional<TokenOwner> checkAccessToken(const QString &token);
    Response finishRegistration(const QString &username, const QString &email,
                                const QString &passwordHash);
    static QString bearerToken(const Request &request);

    // Authorisation helpers.
    std::optional<QString> roleOf(const QString &serverId, const QString &userId);
    static bool isAdminRole(const QString &role)
    {
        return role == QLatin1String("owner") || role == QLatin1String("admin");
    }
    std::optional<ChannelRow> loadChannel(const QString &channelId);
    std::optional<MessageRow> loadMessage(const QString &messageId);
    bool canSeeChannel(const ChannelRow &channel, const QString &userId);
    QStringList channelAudience(const ChannelRow &channel);
    QStringList serverMembers(const QString &serverId);
    QStringList presenceAudience(const QString &userId);

    // Wire records.
    QJsonObject authorJson(const QString &userId);
    QJsonObject messageJson(const MessageRow &row, const QString &viewerId);
    QJsonArray reactionsJson(const QString &messageId, const QString &viewerId);
    QJsonObject channelJson(const ChannelRow &row);
    QJsonObject serverJson(const QString &serverId, const QString &viewerId);
    QJsonObject dmMessageJson(const QString &messageId);
    QJsonObject conversationJson(const QString &conversationId, const QString &viewerId);
    QJsonObject groupJson(const QString &groupId);
    QString effectiveStatus(const QString &userId);
    static MessageRow messageFromQuery(const QSqlQuery &q);
    static ChannelRow channelFromQuery(const QSqlQuery &q);

    // Realtime.
    void sendEvent(QWebSocket *socket, const QString &type, const QJsonObject &d);
    void emitTo(const QStringList &userIds, const QString &type, const QJsonObject &d);
    void emitToServer(const QString &serverId, const QString &type, const QJsonObject &d);
    void emitMessageEvent(const ChannelRow &channel, const QString &type, const MessageRow &row,
                          const QString &nonce = {});
    // The message this user already sent under `nonce`, if any.
    std::optional<QString> messageForNonce(const QString &userId, const QString &nonce);
    void rememberNonce(const QString &userId, const QString &nonce, const QString &messageId);
    void broadcastPresence(const QString &userId);
    void onSocketFrame(QWebSocket *socket, const QByteArray &frame);
    void onSocketClosed(QWebSocket *socket);
    void socketError(QWebSocket *socket, const QString &code, const QString &message);
    void handleEvent(QWebSocket *socket, const QString &userId, const QString &type,
                     const QJsonObject &d);
    void wsMessageSend(QWebSocket *s, const QString &userId, const QJsonObject &d);
    void wsMessageEdit(QWebSocket *s, const QString &userId, const QJsonObject &d);
    void wsMessageDelete(QWebSocket *s, const QString &userId, const QJsonObject &d);
    // The two parties of a direct message that `userId` sees and wrote; otherwise
    // answers the socket with an error ("not_found", or "forbidden" with the text).
    std::optional<QStringList> authoredDmParties(QWebSocket *s, const QString &userId,
                                                 const QString &messageId,
                                                 const QString &notAuthorText);
    void wsReaction(QWebSocket *s, const QString &userId, const QJsonObject &d, bool add);
    void wsTyping(QWebSocket *s, const QString &userId, const QJsonObject &d);
    void wsDmTyping(QWebSocket *s, const QString &userId, const QJsonObject &d);
    void wsPresence(QWebSocket *s, const QString &userId, const QJsonObject &d);
    void wsView(QWebSocket *s, const QString &userId, const QJsonObject &d, bool dm);
    void closeSessionSockets(const QString &sessionId);
    // Revokes every token of the session and closes its sockets.
    void revokeSession(const QString &sessionId);
    // Unsent bytes over the cap: the socket is dropped (the client reconnects
    // and reloads) rather than buffering without end.
    bool sendFrame(QWebSocket *socket, const QString &frame);
    void dropSocket(QWebSocket *socket, const QString &reason);
    // Keeps the server-wide count of unsent bytes in step with the socket's.
    void noteBacklog(QWebSocket *socket);
    // Over the server-wide cap: the sockets with the most unsent bytes (the
    // slowest readers) are dropped until the rest fits.
    void shedSlowestReaders();
    void closeSocket(QWebSocket *socket, QWebSocketProtocol::CloseCode code, const QString &reason);
    // Incoming events wait in a per-socket queue and are handled a few per
    // socket per turn, so one socket's burst cannot hold up everything else.
    void enqueueFrame(QWebSocket *socket, const QByteArray &frame);
    void drainFrames();

    void leaveVoice(const QString &userId);

    // Structure. Visibility is computed for the channels and members a change
    // can affect (`users` empty: every member), never for the whole workspace.
    using Visibility = QHash<QString, QSet<QString>>; // channel → readers among `users`
    Visibility visibility(const QStringList &channelIds, const QStringList &users);
    void emitVisibilityChanges(const QString &serverId, const Visibility &before,
                               const QStringList &channelIds, const QStringList &users);
    QStringList channelsGuardedBy(const QString &groupId);
    // Another group of the workspace has this name, ignoring case and width.
    bool groupNameTaken(const QString &serverId, const QString &name,
                        const QString &exceptGroupId = {});
    void emitStructure(const QString &serverId, const QString &type, const QJsonObject &d);
    // Channel events reach only the members who can see the channel.
    void emitChannelEvent(const ChannelRow &channel, const QString &type, const QJsonObject &d,
                          const QStringList &audience);
    std::optional<Response> requireMember(const QString &serverId, const QString &userId,
                                          bool needAdmin, QString *role = nullptr);
    bool setPresenceStatus(const QString &userId, const QString &status);

    QString filesDir() const;
    // Stores the multipart field `field` with the type sniffed from its bytes;
    // fills `file` (id, filename, content_type, size_bytes). An avatar must be
    // a PNG, JPEG, GIF or WebP image, or nothing is stored.
    std::optional<Response> storeUpload(const Request &request, const QString &field, bool asAvatar,
                                        QJsonObject &file);
    Response serveFile(const QString &id, bool avatarsOnly);

    ServerConfig m_config;
    Database m_db;
    Router m_router;
    std::unique_ptr<HttpEndpoint> m_http;
    quint16 m_port = 0;

    struct Connection {
        QString userId;
        QString sessionId;
        QQueue<QByteArray> pending; // received, not yet handled
        qint64 pendingBytes = 0;
        bool dropping = false;
        qint64 backlog = 0; // unsent bytes when last looked at
        QPointer<QTcpSocket> transport;
    };
    qint64 m_totalBacklog = 0; // the sum of every live connection's backlog
    QHash<QWebSocket *, Connection> m_connections;
    QList<QWebSocket *> m_drainOrder; // sockets with pending events, round robin
    bool m_drainScheduled = false;
    // The nonce of the event being handled: its error names it, so that the
    // client knows which of its changes was refused.
    QString m_eventNonce;
    QThreadPool m_hashPool;
    int m_hashWaiting = 0;
    QHash<QString, FailureWindow> m_failuresByAccount;
    QHash<QString, FailureWindow> m_failuresByAddress;
    QHash<QString, QList<QWebSocket *>> m_userSockets;
    QHash<QString, QString> m_voiceChannelOf; // user id → voice channel id
};

} // namespace corvalen::server
