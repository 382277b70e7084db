// The JSON records the client decodes (snake_case keys).
#include "server/CorvalenServer.h"

#include "server/Crypto.h"
#include "server/MessageText.h"

#include <QJsonArray>

namespace corvalen::server {

namespace {
// Leaves the key out when the text is empty, so a NULL column (which converts to an empty string)
// and an empty value look the same to the client.
void putOptional(QJsonObject &o, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        o.insert(key, value);
}
} // namespace

QJsonObject CorvalenServer::authorJson(const QString &userId)
{
    // The id and an empty username are always present, so a user id with no row still yields an
    // author object carrying the id it was referenced by.
    QJsonObject o{{QStringLiteral("id"), userId}, {QStringLiteral("username"), QString()}};
    auto q = m_db.exec(
        QStringLiteral("SELECT username, display_name, avatar_url FROM users WHERE id = ?"),
        {userId});
    // A failed query and a missing row both fall through to the placeholder object built above.
    if (q && q->next()) {
        o.insert(QStringLiteral("username"), q->value(0).toString());
        putOptional(o, QStringLiteral("display_name"), q->value(1).toString());
        putOptional(o, QStringLiteral("avatar_url"), q->value(2).toString());
    }
    return o;
}

QJsonArray CorvalenServer::reactionsJson(const QString &messageId, const QString &viewerId)
{
    QJsonArray out;
    // There is one row per distinct emoji. COUNT(*) is how many reactions carry it, MAX(user_id =
    // ?) is 1 when any of them is the viewer's, and ordering by the smallest seq keeps emojis in
    // the order they first appeared. For example, reactions A by the viewer, then B, then A by
    // someone else give [A count 2 has_mine true, B count 1 has_mine false].
    auto q = m_db.exec(QStringLiteral("SELECT emoji, COUNT(*), MAX(user_id = ?), MIN(seq) AS first "
                                      "FROM reactions WHERE message_id = ? GROUP BY emoji ORDER BY "
                                      "first"),
                       {viewerId, messageId});
    // A null q or a failed query gives an empty array rather than an error.
    while (q && q->next()) {
        out.append(QJsonObject{{QStringLiteral("emoji"), q->value(0).toString()},
                               {QStringLiteral("count"), q->value(1).toLongLong()},
                               {QStringLiteral("has_mine"), q->value(2).toLongLong() != 0}});
    }
    return out;
}

QJsonObject CorvalenServer::messageJson(const MessageRow &row, const QString &viewerId)
{
    // Author and reactions are queried here for each message, so a page of messages costs two
    // extra queries per row. Reactions are computed for viewerId, which decides has_mine.
    QJsonObject o{{QStringLiteral("id"), row.id},
                  {QStringLiteral("channel_id"), row.channelId},
                  {QStringLiteral("author"), authorJson(row.authorId)},
                  {QStringLiteral("content"), row.content},
                  {QStringLiteral("deleted"), row.deleted},
                  {QStringLiteral("created_at"), row.createdAt},
                  {QStringLiteral("reply_count"), row.replyCount},
                  {QStringLiteral("reactions"), reactionsJson(row.id, viewerId)}};
    putOptional(o, QStringLiteral("edited_at"), row.editedAt);
    putOptional(o, QStringLiteral("parent_id"), row.parentId);
    // The attachment object is added only when there is a URL; filename and content_type are then
    // sent even if empty.
    if (!row.attachmentUrl.isEmpty()) {
        o.insert(QStringLiteral("attachment"),
                 QJsonObject{{QStringLiteral("url"), row.attachmentUrl},
                             {QStringLiteral("filename"), row.attachmentName},
                             {QStringLiteral("content_type"), row.attachmentType}});
    }
    return o;
}

QJsonObject CorvalenServer::channelJson(const ChannelRow &row)
{
    QJsonObject o{{QStringLiteral("id"), row.id},
                  {QStringLiteral("server_id"), row.serverId},
                  {QStringLiteral("name"), row.name},
                  {QStringLiteral("type"), row.type},
                  {QStringLiteral("position"), row.position},
                  {QStringLiteral("position_in_category"), row.positionInCategory}};
    putOptional(o, QStringLiteral("topic"), row.topic);
    putOptional(o, QStringLiteral("category_id"), row.categoryId);
    return o;
}

QJsonObject CorvalenServer::serverJson(const QString &serverId, const QString &viewerId)
{
    // The LEFT JOIN keeps the server row when the viewer is not a member. m.role is then NULL and
    // the role key is left out below.
    auto q = m_db.exec(QStringLiteral("SELECT s.id, s.name, s.icon_url, s.owner_id, m.role FROM "
                                      "servers s LEFT JOIN members m ON m.server_id = s.id AND "
                                      "m.user_id = ? WHERE s.id = ?"),
                       {viewerId, serverId});
    // An unknown server id or a failed query gives an empty object.
    if (!q || !q->next())
        return {};
    QJsonObject o{{QStringLiteral("id"), q->value(0).toString()},
                  {QStringLiteral("name"), q->value(1).toString()},
                  {QStringLiteral("owner_id"), q->value(3).toString()}};
    putOptional(o, QStringLiteral("icon_url"), q->value(2).toString());
    putOptional(o, QStringLiteral("role"), q->value(4).toString());
    return o;
}

QJsonObject CorvalenServer::dmMessageJson(const QString &messageId)
{
    auto q = m_db.exec(QStringLiteral("SELECT id, conversation_id, author_id, content, edited_at, "
                                      "deleted, created_at, attachment_url, attachment_name, "
                                      "attachment_type FROM dm_messages WHERE id = ?"),
                       {messageId});
    // An unknown id or a failed query gives an empty object.
    if (!q || !q->next())
        return {};
    QJsonObject o{{QStringLiteral("id"), q->value(0).toString()},
                  {QStringLiteral("conversation_id"), q->value(1).toString()},
                  {QStringLiteral("author"), authorJson(q->value(2).toString())},
                  {QStringLiteral("content"), q->value(3).toString()},
                  {QStringLiteral("deleted"), q->value(5).toBool()},
                  {QStringLiteral("created_at"), q->value(6).toString()}};
    putOptional(o, QStringLiteral("edited_at"), q->value(4).toString());
    // Same attachment rule as messageJson: column 7 (attachment_url) decides, and columns 8 and 9
    // follow it.
    if (!q->value(7).toString().isEmpty()) {
        o.insert(QStringLiteral("attachment"),
                 QJsonObject{{QStringLiteral("url"), q->value(7).toString()},
                             {QStringLiteral("filename"), q->value(8).toString()},
                             {QStringLiteral("content_type"), q->value(9).toString()}});
    }
    return o;
}

QJsonObject CorvalenServer::conversationJson(const QString &conversationId, const QString &viewerId)
{
    auto q = m_db.exec(
        QStringLiteral("SELECT id, user_a, user_b, created_at FROM dm_conversations WHERE id = ?"),
        {conversationId});
    if (!q || !q->next())
        return {};
    // When the viewer is user_a the other participant is user_b, and in every other case it is
    // user_a. A conversation with oneself therefore shows oneself.
    const QString other =
        q->value(1).toString() == viewerId ? q->value(2).toString() : q->value(1).toString();
    QJsonObject o{{QStringLiteral("id"), q->value(0).toString()},
                  {QStringLiteral("user"), authorJson(other)},
                  {QStringLiteral("created_at"), q->value(3).toString()}};
    // This takes the newest message by seq that is not deleted, so the preview skips deleted
    // messages and shows the newest remaining one.
    const QVariant last = m_db.scalar(QStringLiteral("SELECT id FROM dm_messages WHERE "
                                                     "conversation_id = ? AND deleted = 0 ORDER "
                                                     "BY seq DESC LIMIT 1"),
                                      {conversationId});
    // last_message is added only when scalar returned a valid value, otherwise the key is absent.
    if (last.isValid())
        o.insert(QStringLiteral("last_message"), dmMessageJson(last.toString()));
    return o;
}

QJsonObject CorvalenServer::groupJson(const QString &groupId)
{
    // member_count comes from a correlated subquery over group_members, so it is counted afresh on
    // each call rather than read from a stored field.
    auto q = m_db.exec(
        QStringLiteral("SELECT id, server_id, name, color, created_by, (SELECT COUNT(*) FROM "
                       "group_members WHERE group_id = groups_.id) FROM groups_ WHERE id = ?"),
        {groupId});
    if (!q || !q->next())
        return {};
    return QJsonObject{{QStringLiteral("id"), q->value(0).toString()},
                       {QStringLiteral("server_id"), q->value(1).toString()},
                       {QStringLiteral("name"), q->value(2).toString()},
                       {QStringLiteral("color"), q->value(3).toString()},
                       {QStringLiteral("created_by"), q->value(4).toString()},
                       {QStringLiteral("member_count"), q->value(5).toLongLong()}};
}

// Returns the status others should see: offline without any open connection whatever was set,
// otherwise the stored manual_status, with empty meaning online.
QString CorvalenServer::effectiveStatus(const QString &userId)
{
    // A missing entry in m_userSockets and an empty one both read as no connection, and the
    // database is then not queried at all.
    if (m_userSockets.value(userId).isEmpty())
        return QStringLiteral("offline");
    const QString manual =
        m_db.scalar(QStringLiteral("SELECT manual_status FROM users WHERE id = ?"), {userId})
            .toString();
    // "hidden" means: appear offline to everybody else.
    if (manual.isEmpty() || manual == QLatin1String("hidden"))
        return manual.isEmpty() ? QStringLiteral("online") : QStringLiteral("offline");
    // Any other stored value is returned as stored, without checking it against a known set.
    return manual;
}

std::optional<MessageRow>
CorvalenServer::insertMessage(const QString &channelId, const QString &authorId,
                              const QString &content, const QString &parentId,
                              const QString &attachmentUrl, const QString &attachmentName,
                              const QString &attachmentType)
{
    // The returned row mirrors what was inserted, with id and createdAt generated here; fields not
    // set here keep MessageRow's defaults.
    MessageRow row;
    row.id = crypto::newId();
    row.channelId = channelId;
    row.authorId = authorId;
    row.content = content;
    row.createdAt = nowText();
    row.parentId = parentId;
    row.attachmentUrl = attachmentUrl;
    row.attachmentName = attachmentName;
    row.attachmentType = attachmentType;
    // opt turns empty strings into null QVariants so missing parent and attachment fields are
    // stored as SQL NULL rather than empty text. The returned row still holds the empty strings.
    const auto opt = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    // The insert and the parent's reply_count increment belong to one transaction, and every early
    // return below skips the commit.
    Transaction tx(m_db);
    // The plain column receives htmlToPlain(content) alongside the original content.
    if (!m_db.run(QStringLiteral("INSERT INTO messages (id, channel_id, author_id, content, plain, "
                                 "created_at, parent_id, attachment_url, attachment_name, "
                                 "attachment_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {row.id, channelId, authorId, content, htmlToPlain(content), row.createdAt,
                   opt(parentId), opt(attachmentUrl), opt(attachmentName), opt(attachmentType)}))
        return std::nullopt;
    // Only replies touch the parent. Its counter is bumped here so that reply_count in messageJson
    // needs no counting query.
    if (!parentId.isEmpty() &&
        !m_db.run(QStringLiteral("UPDATE messages SET reply_count = reply_count + 1 WHERE id = ?"),
                  {parentId}))
        return std::nullopt;
    // A failed commit is reported as failure too, so a returned row means both writes were
    // committed.
    if (!tx.commit())
        return std::nullopt;
    return row;
}

} // namespace corvalen::server
