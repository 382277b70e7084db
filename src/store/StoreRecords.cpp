/*
 * Turns the wire records into the JSON objects the service would send, with snake_case keys, and
 * encode() renders one as compact JSON bytes. Each toJson overload writes the record's plain
 * fields, then calls the matching overload for nested records and arrayOf for lists. Optional
 * scalars and optional nested records are left out entirely rather than written as null. encode is
 * defined here and explicitly instantiated for the five top-level record types.
 */
#include "store/StoreRecords.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace StoreRecords {
namespace {

// An empty optional writes no key at all, so the decoder sees the field as absent, never as null
// or an empty string.
void putOptional(QJsonObject &out, const char *key, const std::optional<QString> &value)
{
    if (value)
        out.insert(QLatin1String(key), *value);
}

// Keeps the list's order and calls the toJson overload for T on each item; an empty list still
// yields an empty array, not a missing key.
template <class T> QJsonArray arrayOf(const QList<T> &items)
{
    QJsonArray out;
    for (const T &item : items)
        out.append(toJson(item));
    return out;
}

} // namespace

QJsonObject toJson(const Author &author)
{
    // id and username are always written; the two optional profile fields only when set.
    QJsonObject out{{"id", author.id}, {"username", author.username}};
    putOptional(out, "display_name", author.displayName);
    putOptional(out, "avatar_url", author.avatarUrl);
    return out;
}

QJsonObject toJson(const Attachment &attachment)
{
    return {{"url", attachment.url},
            {"filename", attachment.filename},
            {"content_type", attachment.contentType}};
}

QJsonObject toJson(const Reaction &reaction)
{
    // count and has_mine are written as they stand, with no check that has_mine implies a count
    // above zero.
    return {{"emoji", reaction.emoji}, {"count", reaction.count}, {"has_mine", reaction.hasMine}};
}

QJsonObject toJson(const Message &message)
{
    // reactions is always present, as an empty array when there are none; the author is nested
    // through toJson(Author).
    QJsonObject out{{"id", message.id},
                    {"channel_id", message.channelId},
                    {"author", toJson(message.author)},
                    {"content", message.content},
                    {"deleted", message.deleted},
                    {"created_at", message.createdAt},
                    {"reply_count", message.replyCount},
                    {"reactions", arrayOf(message.reactions)}};
    putOptional(out, "edited_at", message.editedAt);
    putOptional(out, "parent_id", message.parentId);
    // The attachment object appears only when the message has one, unlike reactions, which are
    // always written.
    if (message.attachment)
        out.insert(QLatin1String("attachment"), toJson(*message.attachment));
    return out;
}

QJsonObject toJson(const DMMessage &message)
{
    QJsonObject out{{"id", message.id},
                    {"conversation_id", message.conversationId},
                    {"author", toJson(message.author)},
                    {"content", message.content},
                    {"deleted", message.deleted},
                    {"created_at", message.createdAt}};
    putOptional(out, "edited_at", message.editedAt);
    if (message.attachment)
        out.insert(QLatin1String("attachment"), toJson(*message.attachment));
    return out;
}

QJsonObject toJson(const DMConversation &conversation)
{
    // last_message nests a full DMMessage object and is omitted when the conversation has none.
    QJsonObject out{{"id", conversation.id},
                    {"user", toJson(conversation.user)},
                    {"created_at", conversation.createdAt}};
    if (conversation.lastMessage)
        out.insert(QLatin1String("last_message"), toJson(*conversation.lastMessage));
    return out;
}

QJsonObject toJson(const Server &server)
{
    QJsonObject out{{"id", server.id}, {"name", server.name}, {"owner_id", server.ownerId}};
    putOptional(out, "icon_url", server.iconUrl);
    putOptional(out, "role", server.role);
    return out;
}

QJsonObject toJson(const Channel &channel)
{
    QJsonObject out{{"id", channel.id},
                    {"server_id", channel.serverId},
                    {"name", channel.name},
                    {"type", channel.type},
                    {"position", channel.position},
                    {"position_in_category", channel.positionInCategory}};
    putOptional(out, "topic", channel.topic);
    putOptional(out, "category_id", channel.categoryId);
    return out;
}

QJsonObject toJson(const ChannelCategory &category)
{
    return {{"id", category.id},
            {"server_id", category.serverId},
            {"name", category.name},
            {"position", category.position}};
}

QJsonObject toJson(const Member &member)
{
    QJsonObject out{{"user_id", member.userId},
                    {"username", member.username},
                    {"role", member.role},
                    {"status", member.status}};
    putOptional(out, "display_name", member.displayName);
    putOptional(out, "avatar_url", member.avatarUrl);
    return out;
}

QJsonObject toJson(const ServerDetail &detail)
{
    // The three lists are always written, even when empty; the server object appears only when
    // detail.server is set.
    QJsonObject out{{"channels", arrayOf(detail.channels)},
                    {"categories", arrayOf(detail.categories)},
                    {"members", arrayOf(detail.members)}};
    if (detail.server)
        out.insert(QLatin1String("server"), toJson(*detail.server));
    return out;
}

// Compact output has no whitespace or newlines, so one record is one line of text.
template <class T> QByteArray encode(const T &record)
{
    return QJsonDocument(toJson(record)).toJson(QJsonDocument::Compact);
}

// Only these five types are instantiated here; a call to encode with any other record type from
// another file has no definition to link against.
template QByteArray encode(const Message &);
template QByteArray encode(const DMMessage &);
template QByteArray encode(const DMConversation &);
template QByteArray encode(const Server &);
template QByteArray encode(const ServerDetail &);

} // namespace StoreRecords
