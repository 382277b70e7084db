// Message search and voice-room credentials.
#include "server/CorvalenServer.h"

#include "server/Crypto.h"

#include <QDateTime>
#include <QJsonArray>

namespace corvalen::server {

namespace {
// Search returns at most this many messages, and only messages that pass the visibility check
// count toward the limit.
constexpr int kSearchLimit = 50;
// Voice tokens expire 6 × 3600 = 21600 seconds (six hours) after they are issued. The value is
// added to the current epoch second to form the exp claim.
constexpr qint64 kVoiceTokenLifetime = 6 * 3600;

// Builds a LIKE pattern that matches the text anywhere. Backslash is escaped first, so the
// backslashes added later for % and _ are not doubled again. The search query names backslash as
// its ESCAPE character. Example: 50%_off becomes %50\%\_off%, so the % and _ in the text match
// only themselves.
QString likePattern(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}
} // namespace

// Registers the search, join-voice and leave-voice routes. All three are Authenticated, so
// dispatch has set r.userId before a handler runs.
void CorvalenServer::addMiscRoutes()
{
    using A = Router::Access;

    m_router.add(
        QStringLiteral("GET"), QStringLiteral("/api/v1/search"), A::Authenticated,
        [this](Request &r) {
            const QString query =
                r.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
            // The text is trimmed before this test, so a query made only of spaces is refused as
            // empty.
            if (query.isEmpty())
                return Response::error(400, QStringLiteral("The search text is empty"));
            if (query.size() > 200)
                return Response::error(400, QStringLiteral("The search text is longer than 200 "
                                                           "characters"));
            // An absent server_id reads as an empty string, and the SQL test "? = ''" then
            // searches every workspace the caller belongs to.
            const QString serverId =
                r.query.queryItemValue(QStringLiteral("server_id"), QUrl::FullyDecoded);
            // Joining members on the caller's id keeps only workspaces the caller belongs to, and
            // rows come newest first by seq. Channel restrictions are not part of the SQL; they
            // are checked for each row below.
            auto q = m_db.exec(
                QStringLiteral("SELECT m.id, m.channel_id, m.author_id, m.content, m.edited_at, "
                               "m.deleted, m.created_at, m.parent_id, m.reply_count, "
                               "m.attachment_url, m.attachment_name, m.attachment_type FROM "
                               "messages m JOIN channels c ON c.id = m.channel_id JOIN members "
                               "mb ON mb.server_id = c.server_id AND mb.user_id = ? WHERE "
                               "m.deleted = 0 AND m.plain LIKE ? ESCAPE '\\' AND (? = '' OR "
                               "c.server_id = ?) ORDER BY m.seq DESC"),
                {r.userId, likePattern(query), serverId, serverId});
            QJsonArray out;
            // Caches one visibility answer per channel, so loadChannel and canSeeChannel run once
            // per channel rather than once per message. A channel that no longer loads is cached
            // as hidden.
            QHash<QString, bool> visible;
            // The loop stops once 50 visible messages are collected. Hidden rows do not count
            // toward the limit, so they can make the scan read further into the result.
            while (q && q->next() && out.size() < kSearchLimit) {
                const MessageRow row = messageFromQuery(*q);
                if (!visible.contains(row.channelId)) {
                    const auto channel = loadChannel(row.channelId);
                    visible.insert(row.channelId, channel && canSeeChannel(*channel, r.userId));
                }
                if (visible.value(row.channelId))
                    out.append(messageJson(row, r.userId));
            }
            return Response::json(out);
        });

    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/channels/{}/join-voice"), A::Authenticated,
        [this](Request &r) {
            const auto channel = loadChannel(r.param(0));
            // A non-member gets the same 404 as for a missing channel, so the answer does not
            // reveal that the id exists. A member who cannot see the channel gets 403.
            if (!channel || !roleOf(channel->serverId, r.userId))
                return Response::error(404, QStringLiteral("Channel not found"));
            if (!canSeeChannel(*channel, r.userId))
                return Response::error(403, QStringLiteral("You do not have access to this "
                                                           "channel"));
            if (channel->type != QLatin1String("voice"))
                return Response::error(400, QStringLiteral("This is not a voice channel"));
            if (!m_config.voiceConfigured())
                return Response::error(503, QStringLiteral("Voice is not configured on this "
                                                           "server"));
            // If display_name is missing or is not a string, toString falls back to the username.
            const QJsonObject author = authorJson(r.userId);
            const QString display =
                author.value(QStringLiteral("display_name"))
                    .toString(author.value(QStringLiteral("username")).toString());
            // The room name is the channel id with a fixed prefix, so every user joining this
            // channel gets the same room.
            const QString room = QStringLiteral("corvalen-") + channel->id;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            // nbf and iat are both set to now, so the token is valid at once. jti is a fresh id on
            // every call, and the video grant allows only this one room.
            const QJsonObject claims{
                {QStringLiteral("iss"), m_config.livekitApiKey},
                {QStringLiteral("sub"), r.userId},
                {QStringLiteral("name"), display},
                {QStringLiteral("nbf"), now},
                {QStringLiteral("iat"), now},
                {QStringLiteral("exp"), now + kVoiceTokenLifetime},
                {QStringLiteral("jti"), crypto::newId()},
                {QStringLiteral("video"), QJsonObject{{QStringLiteral("room"), room},
                                                      {QStringLiteral("roomJoin"), true},
                                                      {QStringLiteral("canPublish"), true},
                                                      {QStringLiteral("canSubscribe"), true},
                                                      {QStringLiteral("canPublishData"), true}}}};
            // The token is signed with the configured secret using HS256. It is returned even when
            // occupancy is not recorded below.
            const QString token = crypto::signJwtHs256(claims, m_config.livekitApiSecret.toUtf8());

            // Occupancy follows the user's socket: without one it would never be cleared.
            if (m_voiceChannelOf.value(r.userId) != channel->id &&
                m_userSockets.contains(r.userId)) {
                // The user's previous voice channel is cleared before the new one is recorded, so
                // each user is listed in at most one voice channel.
                leaveVoice(r.userId);
                m_voiceChannelOf.insert(r.userId, channel->id);
                // Only users who can read the channel are told about the join.
                emitTo(channelAudience(*channel), QStringLiteral("voice.joined"),
                       QJsonObject{
                           {QStringLiteral("channel_id"), channel->id},
                           {QStringLiteral("user_id"), r.userId},
                           {QStringLiteral("username"), author.value(QStringLiteral("username"))}});
            }
            return Response::json(QJsonObject{{QStringLiteral("token"), token},
                                              {QStringLiteral("livekit_url"), m_config.livekitUrl},
                                              {QStringLiteral("room_name"), room}});
        });

    // Withdraws the caller's own occupancy of that channel, and nobody else's.
    // The answer is the same whether or not the caller was there, and for any
    // channel id: it tells nothing about channels the caller cannot see.
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/channels/{}/leave-voice"),
                 A::Authenticated, [this](Request &r) {
                     // Nothing happens unless the caller's recorded channel equals the id in the
                     // path.
                     if (m_voiceChannelOf.value(r.userId) == r.param(0))
                         leaveVoice(r.userId);
                     return Response::noContent();
                 });
}

} // namespace corvalen::server
