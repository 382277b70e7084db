#pragma once

#include "server/Database.h"
#include "server/HttpTypes.h"
#include "server/Router.h"
#include "server/ServerConfig.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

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
    void acceptSocket(QWebSocket *socket);

private:
    // Routes, by family (each in its own file).
    void addAuthRoutes();
    void addWorkspaceRoutes();
    void addAdminRoutes();
    void addDmRoutes();
    void addFileRoutes();
    void addMiscRoutes();

    // Runs `work` on a pool thread (slow password hashing) and `then` with its
    // result back on the main thread.
    void offMainThread(std::function<QString()> work, std::function<void(const QString &)> then);

    // Authentication.
    struct TokenOwner {
        QString userId;
        QString sessionId;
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
    void emitMessageEvent(const ChannelRow &channel, const QString &type, const MessageRow &row);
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
    void leaveVoice(const QString &userId);

    // Structure.
    QHash<QString, QSet<QString>> visibility(const QString &serverId); // channel → readers
    void emitVisibilityChanges(const QString &serverId,
                               const QHash<QString, QSet<QString>> &before);
    void emitStructure(const QString &serverId, const QString &type, const QJsonObject &d);
    std::optional<Response> requireMember(const QString &serverId, const QString &userId,
                                          bool needAdmin, QString *role = nullptr);
    bool setPresenceStatus(const QString &userId, const QString &status);

    QString filesDir() const;
    // Stores the multipart field `field`; fills `file` (id, filename, content_type, size_bytes).
    std::optional<Response> storeUpload(const Request &request, const QString &field,
                                        QJsonObject &file);
    Response serveFile(const QString &id, bool imagesOnly);

    ServerConfig m_config;
    Database m_db;
    Router m_router;
    std::unique_ptr<HttpEndpoint> m_http;
    quint16 m_port = 0;

    struct Connection {
        QString userId;
        QString sessionId;
    };
    QHash<QWebSocket *, Connection> m_connections;
    QHash<QString, QList<QWebSocket *>> m_userSockets;
    QHash<QString, QString> m_voiceChannelOf; // user id → voice channel id
};

} // namespace corvalen::server
