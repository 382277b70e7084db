// The realtime socket: handshake, fan-out, presence and voice occupancy.
#include "server/CorvalenServer.h"
#include "server/MessageText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>

namespace corvalen::server {

namespace {
// Closing a socket whose access token ran out. Any close makes the client
// reconnect with the token it holds then; this code tells why.
constexpr auto kCloseTokenExpired = static_cast<QWebSocketProtocol::CloseCode>(4001);
// Events handled per socket per turn of the event loop, and how many may wait.
constexpr int kFramesPerTurn = 4;
// A peer that keeps sending faster than its events are handled is closed
// past these limits.
constexpr int kMaxPendingFrames = 4096;
constexpr qint64 kMaxPendingBytes = 8 * 1024 * 1024;
// The largest event handled: a message of the longest text, every character
// escaped, fits. A larger one is answered "too_large" and the socket closed.
constexpr qint64 kMaxEventBytes = 256 * 1024;
// Frames up to this size are read whole (so that the refusal above can be
// sent); a larger one is refused by the WebSocket layer from its header
// alone, closing the socket with 1009.
constexpr qint64 kMaxReadFrameBytes = 1024 * 1024;
// A frame header: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 kMaxFrameHeaderBytes = 14;
// Asked of the kernel for each realtime socket (Linux doubles it); plenty
// for a reader that keeps up, even far away.
constexpr int kKernelSendBufferBytes = 128 * 1024;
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
    socket->setMaxAllowedIncomingMessageSize(kMaxReadFrameBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxReadFrameBytes);
    // The HTTP front's head-sized read buffer would never hold a larger frame
    // whole, and the WebSocket layer waits for whole frames: the socket would
    // stall half-read.
    if (transport) {
        transport->setReadBufferSize(kMaxReadFrameBytes + kMaxFrameHeaderBytes);
        // The kernel's own send buffer would otherwise grow to megabytes for
        // each slow reader, beyond the backlog caps below.
        transport->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                   kKernelSendBufferBytes);
    }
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
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] { noteBacklog(socket); });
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
    m_totalBacklog -= it->backlog;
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
    // Handed to the kernel now where it has room, so that what stays unsent
    // measures how slow this reader is rather than how large this fan-out is.
    socket->flush();
    noteBacklog(socket);
    if (m_totalBacklog > m_config.maxTotalBacklogBytes)
        shedSlowestReaders();
    return true;
}

void CorvalenServer::noteBacklog(QWebSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->dropping)
        return;
    const qint64 now = socket->bytesToWrite();
    m_totalBacklog += now - it->backlog;
    it->backlog = now;
}

void CorvalenServer::shedSlowestReaders()
{
    QList<QPair<qint64, QWebSocket *>> slowest;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (!it->dropping && it->backlog > 0)
            slowest.append({it->backlog, it.key()});
    }
    std::sort(slowest.begin(), slowest.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[backlog, socket] : std::as_const(slowest)) {
        if (m_totalBacklog <= m_config.maxTotalBacklogBytes)
            break;
        dropSocket(socket, QStringLiteral("server-wide send backlog over its cap"));
    }
}

void CorvalenServer::dropSocket(QWebSocket *socket, const QString &reason)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->dropping)
        return;
    it->dropping = true;
    it->pending.clear();
    // Its bytes go with it: the abort below discards them.
    m_totalBacklog -= it->backlog;
    it->backlog = 0;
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
                                      const MessageRow &row, const QString &nonce)
{
    const QStringList audience = channelAudience(channel);
    const bool hasReactions =
        m_db.scalar(QStringLiteral("SELECT 1 FROM reactions WHERE message_id = ? LIMIT 1"),
                    {row.id})
            .isValid();
    const auto withNonce = [&nonce](QJsonObject json) {
        if (!nonce.isEmpty())
            json.insert(QStringLiteral("nonce"), nonce);
        return json;
    };
    if (!hasReactions) {
        emitTo(audience, type, withNonce(messageJson(row, {})));
        return;
    }
    // `has_mine` differs per reader.
    for (const auto &userId : audience) {
        if (m_userSockets.contains(userId))
            emitTo({userId}, type, withNonce(messageJson(row, userId)));
    }
}

std::optional<QString> CorvalenServer::messageForNonce(const QString &userId, const QString &nonce)
{
    if (nonce.isEmpty())
        return std::nullopt;
    const QVariant id = m_db.scalar(
        QStringLiteral("SELECT message_id FROM sent_nonces WHERE user_id = ? AND nonce = ?"),
        {userId, nonce});
    if (!id.isValid())
        return std::nullopt;
    return id.toString();
}

void CorvalenServer::rememberNonce(const QString &userId, const QString &nonce,
                                   const QString &messageId)
{
    if (!nonce.isEmpty())
        m_db.run(QStringLiteral("INSERT OR IGNORE INTO sent_nonces (user_id, nonce, message_id) "
                                "VALUES (?, ?, ?)"),
                 {userId, nonce, messageId});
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
    QJsonObject d{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    if (!m_eventNonce.isEmpty())
        d.insert(QStringLiteral("nonce"), m_eventNonce);
    sendEvent(socket, QStringLiteral("error"), d);
}

void CorvalenServer::enqueueFrame(QWebSocket *socket, const QByteArray &frame)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->dropping)
        return;
    if (frame.size() > kMaxEventBytes) {
        const QString limit = QStringLiteral("Events are limited to %1 bytes").arg(kMaxEventBytes);
        socketError(socket, QStringLiteral("too_large"), limit);
        it->pending.clear();
        it->dropping = true;
        closeSocket(socket, QWebSocketProtocol::CloseCodeTooMuchData, limit);
        return;
    }
    if (it->pending.size() >= kMaxPendingFrames ||
        it->pendingBytes + frame.size() > kMaxPendingBytes) {
        it->pending.clear();
        // Marked first: closing may end the connection (and its entry) at once.
        it->dropping = true;
        closeSocket(socket, QWebSocketProtocol::CloseCodePolicyViolated,
                    QStringLiteral("Too many events at once"));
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
    const auto nonce = messageNonce(d.toObject());
    m_eventNonce = nonce.value_or(QString());
    handleEvent(socket, userId, envelope.value(QStringLiteral("type")).toString(), d.toObject());
    m_eventNonce.clear();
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
