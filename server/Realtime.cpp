// The realtime socket: handshake, fan-out, presence and voice occupancy.
#include "server/CorvalenServer.h"

#include <QJsonDocument>
#include <QWebSocket>

namespace corvalen::server {

std::optional<Response> CorvalenServer::checkUpgrade(const Request &request)
{
    if (request.header("upgrade").toLower() != "websocket")
        return Response::error(400, QStringLiteral("WebSocket upgrade required"));
    const QString token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (!checkAccessToken(token))
        return Response::error(401, QStringLiteral("Missing, expired or revoked access token"));
    return std::nullopt;
}

void CorvalenServer::acceptSocket(QWebSocket *socket)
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
    m_connections.insert(socket, {owner->userId, owner->sessionId});
    m_userSockets[owner->userId].append(socket);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onSocketFrame(socket, text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray &data) { onSocketFrame(socket, data); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketClosed(socket); });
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
        socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Signed out"));
}

void CorvalenServer::sendEvent(QWebSocket *socket, const QString &type, const QJsonObject &d)
{
    const QByteArray frame =
        QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("d"), d}})
            .toJson(QJsonDocument::Compact);
    socket->sendTextMessage(QString::fromUtf8(frame));
}

void CorvalenServer::emitTo(const QStringList &userIds, const QString &type, const QJsonObject &d)
{
    const QString frame = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("d"), d}})
            .toJson(QJsonDocument::Compact));
    for (const auto &userId : userIds) {
        const auto sockets = m_userSockets.value(userId);
        for (auto *socket : sockets)
            socket->sendTextMessage(frame);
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
