// The realtime socket: handshake, fan-out, presence and voice occupancy.
#include "server/CorvalenServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

namespace corvalen::server {

namespace {
// Closing a socket whose access token ran out. Any close makes the client
// reconnect with the token it holds then; this code tells why.
constexpr auto kCloseTokenExpired = static_cast<QWebSocketProtocol::CloseCode>(4001);
// Events handled per socket per turn of the event loop, and how many may wait.
constexpr int kFramesPerTurn = 4;
// Each read takes at most the TCP socket's 64 KB buffer; a peer that keeps
// sending faster than its events are handled is closed past these limits.
constexpr int kMaxPendingFrames = 4096;
constexpr qint64 kMaxPendingBytes = 8 * 1024 * 1024;
} // namespace

std::optional<Response> CorvalenServer::checkUpgrade(const Request &request)
{
    if (request.header("upgrade").toLower() != "websocket")
        return Response::error(400, QStringLiteral("WebSocket upgrade required"));
    const QString token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (!checkAccessToken(token))
        return Response::error(401, QStringLiteral("Missing, expired or revoked access token"));
    return std::nullopt;
}

void CorvalenServer::acceptSocket(QWebSocket *socket, QTcpSocket *transport)
{
    socket->setParent(this);
    // Events are small; refuse to buffer anything larger than this.
    socket->setMaxAllowedIncomingMessageSize(1024 * 1024);
    socket->setMaxAllowedIncomingFrameSize(1024 * 1024);
    // The handshake was checked already; check again, since the upgrade may
    // go through even after a refusal was written.
    const QUrlQuery query(socket->requestUrl());
    const auto owner =
        checkAccessToken(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    if (!owner) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unauthorized"));
        socket->deleteLater();
        return;
    }
    const QString before = effectiveStatus(owner->userId);
    Connection connection;
    connection.userId = owner->userId;
    connection.sessionId = owner->sessionId;
    connection.transport = transport;
    m_connections.insert(socket, connection);
    m_userSockets[owner->userId].append(socket);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { enqueueFrame(socket, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray &data) { enqueueFrame(socket, data); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
    // The socket lives as long as the token it was opened with.
    const qint64 remainingMs =
        qMax<qint64>(0, owner->expiresAt * 1000 - QDateTime::currentMSecsSinceEpoch());
    auto *expiry = new QTimer(socket);
    expiry->setSingleShot(true);
    connect(expiry, &QTimer::timeout, this, [this, socket] {
        closeSocket(socket, kCloseTokenExpired, QStringLiteral("Access token expired"));
    });
    expiry->start(static_cast<int>(qMin<qint64>(remainingMs, 24LL * 3600 * 1000)));
    if (effectiveStatus(owner->userId) != before)
        broadcastPresence(owner->userId);
    // Occupancy is only ever announced as events: give a new socket the current picture.
    for (auto it = m_voiceChannelOf.cbegin(); it != m_voiceChannelOf.cend(); ++it) {
        const auto channel = loadChannel(it.value());
        if (channel && canSeeChannel(*channel, owner->userId)) {
            sendEvent(socket, QStringLiteral("voice.joined"),
                      QJsonObject{{QStringLiteral("channel_id"), channel->id},
                                  {QStringLiteral("user_id"), it.key()},
                                  {QStringLiteral("username"),
                                   authorJson(it.key()).value(QStringLiteral("username"))}});
        }
    }
}

void CorvalenServer::onSocketClosed(QWebSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const QString userId = it->userId;
    const QString before = effectiveStatus(userId);
    m_connections.erase(it);
    m_drainOrder.removeAll(socket);
    auto &list = m_userSockets[userId];
    list.removeAll(socket);
    if (list.isEmpty()) {
        m_userSockets.remove(userId);
        leaveVoice(userId);
    }
    if (effectiveStatus(userId) != before)
        broadcastPresence(userId);
    socket->deleteLater();
}

void CorvalenServer::closeSessionSockets(const QString &sessionId)
{
    QList<QWebSocket *> doomed;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (it->sessionId == sessionId)
            doomed << it.key();
    }
    for (auto *socket : doomed)
        closeSocket(socket, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Signed out"));
}

void CorvalenServer::closeSocket(QWebSocket *socket, QWebSocketProtocol::CloseCode code,
                                 const QString &reason)
{
    socket->close(code, reason);
}

void CorvalenServer::revokeSession(const QString &sessionId)
{
    m_db.run(QStringLiteral("UPDATE tokens SET revoked = 1 WHERE session_id = ?"), {sessionId});
    closeSessionSockets(sessionId);
}

bool CorvalenServer::sendFrame(QWebSocket *socket, const QString &frame)
{
    const auto it = m_connections.find(socket);
    if (it != m_connections.end() && it->dropping)
        return false;
    if (socket->bytesToWrite() > m_config.maxSocketBacklogBytes) {
        dropSocket(socket, QStringLiteral("reader too slow"));
        return false;
    }
    socket->sendTextMessage(frame);
    return true;
}

void CorvalenServer::dropSocket(QWebSocket *socket, const QString &reason)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->dropping)
        return;
    it->dropping = true;
    it->pending.clear();
    std::fprintf(stderr, "socket dropped: %s\n", qPrintable(reason));
    // Aborted after the current fan-out: its lists must not change under it.
    QMetaObject::invokeMethod(socket, &QWebSocket::abort, Qt::QueuedConnection);
}

void CorvalenServer::sendEvent(QWebSocket *socket, const QString &type, const QJsonObject &d)
{
    const QByteArray frame =
        QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("d"), d}})
            .toJson(QJsonDocument::Compact);
    sendFrame(socket, QString::fromUtf8(frame));
}

void CorvalenServer::emitTo(const QStringList &userIds, const QString &type, const QJsonObject &d)
{
    const QString frame = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("d"), d}})
            .toJson(QJsonDocument::Compact));
    for (const auto &userId : userIds) {
        const auto sockets = m_userSockets.value(userId);
        for (auto *socket : sockets)
            sendFrame(socket, frame);
    }
}

void CorvalenServer::emitToServer(const QString &serverId, const QString &type,
                                  const QJsonObject &d)
{
    emitTo(serverMembers(serverId), type, d);
}

void CorvalenServer::emitStructure(const QString &serverId, const QString &type,
                                   const QJsonObject &d)
{
    QJsonObject payload = d;
    payload.insert(QStringLiteral("server_id"), serverId);
    emitToServer(serverId, type, payload);
}

void CorvalenServer::emitChannelEvent(const ChannelRow &channel, const QString &type,
                                      const QJsonObject &d, const QStringList &audience)
{
    QJsonObject payload = d;
    payload.insert(QStringLiteral("server_id"), channel.serverId);
    emitTo(audience, type, payload);
}

void CorvalenServer::emitMessageEvent(const ChannelRow &channel, const QString &type,
                                      const MessageRow &row)
{
    const QStringList audience = channelAudience(channel);
    const bool hasReactions =
        m_db.scalar(QStringLiteral("SELECT 1 FROM reactions WHERE message_id = ? LIMIT 1"),
                    {row.id})
            .isValid();
    if (!hasReactions) {
        emitTo(audience, type, messageJson(row, {}));
        return;
    }
    // `has_mine` differs per reader.
    for (const auto &userId : audience) {
        if (m_userSockets.contains(userId))
            emitTo({userId}, type, messageJson(row, userId));
    }
}

void CorvalenServer::broadcastPresence(const QString &userId)
{
    emitTo(presenceAudience(userId), QStringLiteral("presence"),
           QJsonObject{{QStringLiteral("user_id"), userId},
                       {QStringLiteral("status"), effectiveStatus(userId)}});
}

void CorvalenServer::leaveVoice(const QString &userId)
{
    const QString channelId = m_voiceChannelOf.take(userId);
    if (channelId.isEmpty())
        return;
    const auto channel = loadChannel(channelId);
    const QJsonObject d{
        {QStringLiteral("channel_id"), channelId},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("username"), authorJson(userId).value(QStringLiteral("username"))}};
    if (channel)
        emitTo(channelAudience(*channel), QStringLiteral("voice.left"), d);
}

void CorvalenServer::socketError(QWebSocket *socket, const QString &code, const QString &message)
{
    sendEvent(socket, QStringLiteral("error"),
              QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

void CorvalenServer::enqueueFrame(QWebSocket *socket, const QByteArray &frame)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->dropping)
        return;
    if (it->pending.size() >= kMaxPendingFrames ||
        it->pendingBytes + frame.size() > kMaxPendingBytes) {
        it->pending.clear();
        closeSocket(socket, QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("Too many events at once"));
        it->dropping = true;
        return;
    }
    if (it->pending.isEmpty())
        m_drainOrder.append(socket);
    it->pending.enqueue(frame);
    it->pendingBytes += frame.size();

    if (!m_drainScheduled) {
        m_drainScheduled = true;
        QTimer::singleShot(0, this, &CorvalenServer::drainFrames);
    }
}

void CorvalenServer::drainFrames()
{
    m_drainScheduled = false;
    // One pass: a few events of each waiting socket, then back to the event
    // loop so that HTTP requests and other sockets get their turn.
    const QList<QWebSocket *> order = m_drainOrder;
    m_drainOrder.clear();
    for (QWebSocket *socket : order) {
        for (int i = 0; i < kFramesPerTurn; ++i) {
            const auto it = m_connections.find(socket);
            if (it == m_connections.end() || it->pending.isEmpty())
                break;
            const QByteArray frame = it->pending.dequeue();
            it->pendingBytes -= frame.size();
            onSocketFrame(socket, frame);
        }
        const auto it = m_connections.find(socket);
        if (it == m_connections.end())
            continue;
        if (!it->pending.isEmpty() && !m_drainOrder.contains(socket))
            m_drainOrder.append(socket);
    }
    if (!m_drainOrder.isEmpty() && !m_drainScheduled) {
        m_drainScheduled = true;
        QTimer::singleShot(0, this, &CorvalenServer::drainFrames);
    }
}

void CorvalenServer::onSocketFrame(QWebSocket *socket, const QByteArray &frame)
{
    const auto it = m_connections.constFind(socket);
    if (it == m_connections.cend())
        return;
    const QString userId = it->userId;
    if (frame.size() > 256 * 1024) {
        socketError(socket, QStringLiteral("too_large"), QStringLiteral("Event too large"));
        return;
    }
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(frame, &parseError);
    const QJsonObject envelope = doc.object();
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        !envelope.value(QStringLiteral("type")).isString()) {
        socketError(socket, QStringLiteral("bad_request"),
                    QStringLiteral("Events are JSON objects with \"type\" and \"d\""));
        return;
    }
    const QJsonValue d = envelope.value(QStringLiteral("d"));
    if (!d.isObject() && !d.isUndefined() && !d.isNull()) {
        socketError(socket, QStringLiteral("bad_request"),
                    QStringLiteral("\"d\" must be a JSON object"));
        return;
    }
    handleEvent(socket, userId, envelope.value(QStringLiteral("type")).toString(), d.toObject());
}

void CorvalenServer::handleEvent(QWebSocket *socket, const QString &userId, const QString &type,
                                 const QJsonObject &d)
{
    if (type == QLatin1String("message.send"))
        wsMessageSend(socket, userId, d);
    else if (type == QLatin1String("message.edit"))
        wsMessageEdit(socket, userId, d);
    else if (type == QLatin1String("message.delete"))
        wsMessageDelete(socket, userId, d);
    else if (type == QLatin1String("reaction.add"))
        wsReaction(socket, userId, d, true);
    else if (type == QLatin1String("reaction.remove"))
        wsReaction(socket, userId, d, false);
    else if (type == QLatin1String("typing.start"))
        wsTyping(socket, userId, d);
    else if (type == QLatin1String("dm.typing.start"))
        wsDmTyping(socket, userId, d);
    else if (type == QLatin1String("presence.update"))
        wsPresence(socket, userId, d);
    else if (type == QLatin1String("channel.view"))
        wsView(socket, userId, d, false);
    else if (type == QLatin1String("dm.view"))
        wsView(socket, userId, d, true);
    else
        socketError(socket, QStringLiteral("unknown_event"),
                    QStringLiteral("Unknown event type \"%1\"").arg(type.left(64)));
}

} // namespace corvalen::server
