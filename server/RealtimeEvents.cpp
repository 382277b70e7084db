// The events a client sends on its socket.
#include "server/CorvalenServer.h"

#include "server/MessageText.h"

#include <QJsonArray>
#include <QWebSocket>

namespace corvalen::server {

namespace {
// Handles the realtime events a client sends on its socket: sending, editing and deleting channel
// and direct messages, adding and removing reactions, typing signals, presence status and view
// notices. Handlers read their fields with stringField and reject bad input by sending an error to
// the requesting socket through socketError and returning at once. Message and reaction handlers
// load the channel or conversation and check the user's access before writing through m_db, then
// broadcast with emitTo or emitMessageEvent to the channel audience or the two direct-message
// parties. Sends carry a per-user nonce that is recorded after insertion, so a resent message
// brings back its stored echo instead of a duplicate.
constexpr int kMaxContent = 40000;
// wsReaction rejects an emoji longer than this, measured in QString UTF-16 units, and also one
// that is blank after trimming.
constexpr int kMaxEmoji = 32;

// Gives a value only when the key holds a JSON string. A missing key, null, number or any other
// type all give nullopt, so callers cannot tell an absent field from a mistyped one. An empty
// string still counts as present.
std::optional<QString> stringField(const QJsonObject &d, const char *key)
{
    const QJsonValue v = d.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}
} // namespace

void CorvalenServer::wsMessageSend(QWebSocket *s, const QString &userId, const QJsonObject &d)
{
    const auto channelId = stringField(d, "channel_id");
    const auto content = stringField(d, "content");
    if (!channelId || !content) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("\"channel_id\" and \"content\" must be strings"));
        return;
    }
    // size() counts UTF-16 units of the raw content, markup included, not of its plain-text form.
    if (content->size() > kMaxContent) {
        socketError(s, QStringLiteral("too_large"),
                    QStringLiteral("Messages are limited to %1 characters").arg(kMaxContent));
        return;
    }
    // A missing or invalid nonce is rejected before any lookup, because the resend check further
    // down depends on it.
    const auto nonce = messageNonce(d);
    if (!nonce) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("\"nonce\" must be 1 to 64 letters, digits, '-' or '_'"));
        return;
    }
    const auto channel = loadChannel(*channelId);
    // An unknown channel and a channel in a server where the user has no role give the same
    // not_found, so a non-member cannot tell whether the channel exists.
    if (!channel || !roleOf(channel->serverId, userId)) {
        socketError(s, QStringLiteral("not_found"), QStringLiteral("Channel not found"));
        return;
    }
    // Only members reach this check, so a member who is barred from the channel gets forbidden
    // rather than not_found.
    if (!canSeeChannel(*channel, userId)) {
        socketError(s, QStringLiteral("forbidden"),
                    QStringLiteral("You do not have access to this channel"));
        return;
    }
    QString parentId;
    // An absent or JSON null parent_id makes a top-level message. Any other value must be a string
    // naming a live message in the same channel that has no parent of its own, so threads are one
    // level deep. A non-string value leaves pid empty and also gives not_found.
    if (d.contains(QStringLiteral("parent_id")) && !d.value(QStringLiteral("parent_id")).isNull()) {
        const auto pid = stringField(d, "parent_id");
        const auto parent = pid ? loadMessage(*pid) : std::optional<MessageRow>();
        if (!parent || parent->channelId != channel->id || parent->deleted ||
            !parent->parentId.isEmpty()) {
            socketError(s, QStringLiteral("not_found"),
                        QStringLiteral("The thread's first message does not exist"));
            return;
        }
        parentId = parent->id;
    }
    // A resend of a message already stored (its echo was lost): the sender
    // gets the echo again, nobody gets the message twice.
    if (const auto sent = messageForNonce(userId, *nonce)) {
        // The stored message is echoed only to the sender, as message.new or thread.new depending
        // on whether it is a reply. If the stored message belongs to another channel, the check
        // falls through and a new message is inserted.
        if (const auto row = loadMessage(*sent); row && row->channelId == channel->id) {
            QJsonObject echo = messageJson(*row, userId);
            echo.insert(QStringLiteral("nonce"), *nonce);
            emitTo({userId},
                   row->parentId.isEmpty() ? QStringLiteral("message.new")
                                           : QStringLiteral("thread.new"),
                   echo);
            return;
        }
    }
    QString url, name, type;
    // An empty attachment_url is treated the same as no attachment.
    if (const auto attachment = stringField(d, "attachment_url");
        attachment && !attachment->isEmpty()) {
        const QString prefix = QStringLiteral("/files/");
        // Only URLs of the form "/files/<id>" are accepted: "/files/abc" gives fileId "abc", while
        // any other form gives an empty fileId and is refused. The id must also have a row in the
        // files table.
        const QString fileId =
            attachment->startsWith(prefix) ? attachment->mid(prefix.size()) : QString();
        auto q = m_db.exec(QStringLiteral("SELECT filename, content_type FROM files WHERE id = ?"),
                           {fileId});
        if (fileId.isEmpty() || !q || !q->next()) {
            socketError(s, QStringLiteral("not_found"),
                        QStringLiteral("The attachment was not uploaded to this server"));
            return;
        }
        url = *attachment;
        // The stored name and type are the ones checked at upload.
        name = q->value(0).toString();
        type = q->value(1).toString();
    }
    // A message whose plain-text form is empty is accepted only when it has an attachment.
    if (htmlToPlain(*content).isEmpty() && url.isEmpty()) {
        socketError(s, QStringLiteral("bad_request"), QStringLiteral("The message is empty"));
        return;
    }
    const auto row = insertMessage(channel->id, userId, *content, parentId, url, name, type);
    if (!row) {
        socketError(s, QStringLiteral("internal"), QStringLiteral("The message was not saved"));
        return;
    }
    // The nonce is recorded only after a successful insert, so a failed send can be retried with
    // the same nonce.
    rememberNonce(userId, *nonce, row->id);
    if (parentId.isEmpty()) {
        emitMessageEvent(*channel, QStringLiteral("message.new"), *row, *nonce);
        return;
    }
    // A reply is broadcast as thread.new, and then the parent is reloaded and sent again as both
    // message.updated and thread.updated so clients receive its current row.
    emitMessageEvent(*channel, QStringLiteral("thread.new"), *row, *nonce);
    if (const auto parent = loadMessage(parentId)) {
        emitMessageEvent(*channel, QStringLiteral("message.updated"), *parent);
        emitMessageEvent(*channel, QStringLiteral("thread.updated"), *parent);
    }
}

void CorvalenServer::wsMessageEdit(QWebSocket *s, const QString &userId, const QJsonObject &d)
{
    const auto messageId = stringField(d, "message_id");
    const auto content = stringField(d, "content");
    if (!messageId || !content) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("\"message_id\" and \"content\" must be strings"));
        return;
    }
    // Both limits give bad_request here, whereas a send that is too long gives too_large. An edit
    // cannot empty the text because there is no attachment to fall back on.
    if (content->size() > kMaxContent || htmlToPlain(*content).isEmpty()) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("The new text is empty or too long"));
        return;
    }
    // When message_id names no channel message, it is handled below as a direct message.
    if (const auto message = loadMessage(*messageId)) {
        const auto channel = loadChannel(message->channelId);
        // Deleted messages and messages in channels the user cannot see are both reported as
        // not_found. The author check comes after this, so a user without access learns nothing
        // about the message.
        if (!channel || message->deleted || !canSeeChannel(*channel, userId)) {
            socketError(s, QStringLiteral("not_found"), QStringLiteral("Message not found"));
            return;
        }
        if (message->authorId != userId) {
            socketError(s, QStringLiteral("forbidden"),
                        QStringLiteral("Only the author can edit a message"));
            return;
        }
        // The plain column is recomputed from the new content together with the edit time.
        m_db.run(QStringLiteral("UPDATE messages SET content = ?, plain = ?, edited_at = ? WHERE "
                                "id = ?"),
                 {*content, htmlToPlain(*content), nowText(), message->id});
        const auto updated = loadMessage(message->id);
        if (!updated)
            return;
        // A top-level message gets both events, and a reply gets only thread.updated.
        if (updated->parentId.isEmpty())
            emitMessageEvent(*channel, QStringLiteral("message.updated"), *updated);
        emitMessageEvent(*channel, QStringLiteral("thread.updated"), *updated);
        return;
    }
    // Direct messages are edited with the same event.
    const auto parties = authoredDmParties(s, userId, *messageId,
                                           QStringLiteral("Only the author can edit a message"));
    if (!parties)
        return;
    m_db.run(QStringLiteral("UPDATE dm_messages SET content = ?, edited_at = ? WHERE id = ?"),
             {*content, nowText(), *messageId});
    emitTo(*parties, QStringLiteral("dm.updated"), dmMessageJson(*messageId));
}

// Loads a direct message together with its conversation's two users. A missing or deleted message,
// or a caller who is not a participant, gives not_found; a participant who is not the author gets
// forbidden with the caller's text. On success it returns both participant ids, the caller's
// included, as the recipients. On nullopt the error has already been sent, so callers only return.
std::optional<QStringList> CorvalenServer::authoredDmParties(QWebSocket *s, const QString &userId,
                                                             const QString &messageId,
                                                             const QString &notAuthorText)
{
    auto q = m_db.exec(QStringLiteral("SELECT m.author_id, c.user_a, c.user_b, m.deleted FROM "
                                      "dm_messages m JOIN dm_conversations c ON c.id = "
                                      "m.conversation_id WHERE m.id = ?"),
                       {messageId});
    if (!q || !q->next() || q->value(3).toBool() ||
        (q->value(1).toString() != userId && q->value(2).toString() != userId)) {
        socketError(s, QStringLiteral("not_found"), QStringLiteral("Message not found"));
        return std::nullopt;
    }
    if (q->value(0).toString() != userId) {
        socketError(s, QStringLiteral("forbidden"), notAuthorText);
        return std::nullopt;
    }
    return QStringList{q->value(1).toString(), q->value(2).toString()};
}

void CorvalenServer::wsMessageDelete(QWebSocket *s, const QString &userId, const QJsonObject &d)
{
    const auto messageId = stringField(d, "message_id");
    if (!messageId) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("\"message_id\" must be a string"));
        return;
    }
    if (const auto message = loadMessage(*messageId)) {
        const auto channel = loadChannel(message->channelId);
        if (!channel || message->deleted || !canSeeChannel(*channel, userId)) {
            socketError(s, QStringLiteral("not_found"), QStringLiteral("Message not found"));
            return;
        }
        // The author may delete, and so may any user whose role in the channel's server passes
        // isAdminRole. The role may be absent for a non-member.
        const auto role = roleOf(channel->serverId, userId);
        if (message->authorId != userId && !(role && isAdminRole(*role))) {
            socketError(s, QStringLiteral("forbidden"),
                        QStringLiteral("Only the author, owners and admins can delete a message"));
            return;
        }
        {
            // This is a soft delete: the row stays with deleted set and its content and attachment
            // cleared, its reactions are removed, and the parent's reply_count drops by one but
            // never below zero. All of these writes share one transaction, and nothing is
            // broadcast unless it commits.
            Transaction tx(m_db);
            m_db.run(QStringLiteral("UPDATE messages SET deleted = 1, content = '', plain = '', "
                                    "attachment_url = NULL, attachment_name = NULL, "
                                    "attachment_type = NULL WHERE id = ?"),
                     {message->id});
            m_db.run(QStringLiteral("DELETE FROM reactions WHERE message_id = ?"), {message->id});
            if (!message->parentId.isEmpty())
                m_db.run(QStringLiteral("UPDATE messages SET reply_count = MAX(reply_count - 1, "
                                        "0) WHERE id = ?"),
                         {message->parentId});
            if (!tx.commit()) {
                socketError(s, QStringLiteral("internal"),
                            QStringLiteral("The message was not deleted"));
                return;
            }
        }
        // The deletion event carries only the two ids. A deleted reply's parent is then sent
        // again, as message.updated only.
        emitTo(channelAudience(*channel), QStringLiteral("message.deleted"),
               QJsonObject{{QStringLiteral("message_id"), message->id},
                           {QStringLiteral("channel_id"), channel->id}});
        if (!message->parentId.isEmpty()) {
            if (const auto parent = loadMessage(message->parentId))
                emitMessageEvent(*channel, QStringLiteral("message.updated"), *parent);
        }
        return;
    }
    const auto parties = authoredDmParties(s, userId, *messageId,
                                           QStringLiteral("Only the author can delete a message"));
    if (!parties)
        return;
    // A direct message is cleared in place and its updated row is sent to both participants.
    m_db.run(QStringLiteral("UPDATE dm_messages SET deleted = 1, content = '', attachment_url = "
                            "NULL, attachment_name = NULL, attachment_type = NULL WHERE id = ?"),
             {*messageId});
    emitTo(*parties, QStringLiteral("dm.updated"), dmMessageJson(*messageId));
}

void CorvalenServer::wsReaction(QWebSocket *s, const QString &userId, const QJsonObject &d,
                                bool add)
{
    const auto messageId = stringField(d, "message_id");
    const auto emoji = stringField(d, "emoji");
    if (!messageId || !emoji || emoji->trimmed().isEmpty() || emoji->size() > kMaxEmoji) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("\"message_id\" and a short \"emoji\" are required"));
        return;
    }
    const auto message = loadMessage(*messageId);
    const auto channel = message ? loadChannel(message->channelId) : std::optional<ChannelRow>();
    if (!message || !channel || message->deleted || !canSeeChannel(*channel, userId)) {
        socketError(s, QStringLiteral("not_found"), QStringLiteral("Message not found"));
        return;
    }
    if (add) {
        // seq is one more than the largest seq in the whole reactions table: a maximum of 41 gives
        // 42, and an empty table gives 1. When the insert conflicts with an existing row, that row
        // is left unchanged and the new seq is unused.
        const qint64 seq =
            m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM reactions"))
                .toLongLong();
        m_db.run(QStringLiteral("INSERT OR IGNORE INTO reactions (message_id, user_id, emoji, "
                                "seq) VALUES (?, ?, ?, ?)"),
                 {message->id, userId, *emoji, seq});
    } else {
        // Removing a reaction that does not exist deletes nothing, but the update is still
        // broadcast.
        m_db.run(QStringLiteral("DELETE FROM reactions WHERE message_id = ? AND user_id = ? AND "
                                "emoji = ?"),
                 {message->id, userId, *emoji});
    }
    // reactionsJson is built separately for each reader, and readers with no entry in
    // m_userSockets are skipped, so no reaction list is built for them.
    for (const auto &reader : channelAudience(*channel)) {
        if (!m_userSockets.contains(reader))
            continue;
        emitTo({reader}, QStringLiteral("reaction.updated"),
               QJsonObject{{QStringLiteral("message_id"), message->id},
                           {QStringLiteral("channel_id"), channel->id},
                           {QStringLiteral("reactions"), reactionsJson(message->id, reader)}});
    }
}

void CorvalenServer::wsTyping(QWebSocket *s, const QString &userId, const QJsonObject &d)
{
    const auto channelId = stringField(d, "channel_id");
    const auto channel = channelId ? loadChannel(*channelId) : std::optional<ChannelRow>();
    if (!channel || !canSeeChannel(*channel, userId)) {
        socketError(s, QStringLiteral("not_found"), QStringLiteral("Channel not found"));
        return;
    }
    // The sender is removed so that only other members of the audience see the typing signal.
    QStringList others = channelAudience(*channel);
    others.removeAll(userId);
    emitTo(others, QStringLiteral("typing"),
           QJsonObject{
               {QStringLiteral("channel_id"), channel->id},
               {QStringLiteral("user_id"), userId},
               {QStringLiteral("username"), authorJson(userId).value(QStringLiteral("username"))}});
}

void CorvalenServer::wsDmTyping(QWebSocket *s, const QString &userId, const QJsonObject &d)
{
    const auto conversationId = stringField(d, "conversation_id");
    // If conversation_id is not a string, the query runs with an empty id, and the !conversationId
    // test below rejects the request in any case.
    auto q = m_db.exec(QStringLiteral("SELECT user_a, user_b FROM dm_conversations WHERE id = ?"),
                       {conversationId.value_or(QString())});
    if (!conversationId || !q || !q->next() ||
        (q->value(0).toString() != userId && q->value(1).toString() != userId)) {
        socketError(s, QStringLiteral("not_found"), QStringLiteral("Conversation not found"));
        return;
    }
    // Picks whichever participant is not the caller. If both columns hold the caller's id, the
    // caller is chosen.
    const QString other =
        q->value(0).toString() == userId ? q->value(1).toString() : q->value(0).toString();
    emitTo({other}, QStringLiteral("dm.typing"),
           QJsonObject{
               {QStringLiteral("conversation_id"), *conversationId},
               {QStringLiteral("user_id"), userId},
               {QStringLiteral("username"), authorJson(userId).value(QStringLiteral("username"))}});
}

void CorvalenServer::wsPresence(QWebSocket *s, const QString &userId, const QJsonObject &d)
{
    const auto status = stringField(d, "status");
    // setPresenceStatus decides which statuses are accepted. On success nothing is sent back to
    // the socket.
    if (!status || !setPresenceStatus(userId, *status)) {
        socketError(s, QStringLiteral("bad_request"),
                    QStringLiteral("Status must be one of online, away, busy, hidden"));
    }
}

void CorvalenServer::wsView(QWebSocket *s, const QString &userId, const QJsonObject &d, bool dm)
{
    // Views are accepted and not recorded: read positions are kept by the client.
    const auto id = stringField(d, dm ? "conversation_id" : "channel_id");
    // Only the type of the id is checked. No channel or conversation is looked up, so an unknown
    // id passes without an error.
    if (!id)
        socketError(s, QStringLiteral("bad_request"),
                    dm ? QStringLiteral("\"conversation_id\" must be a string")
                       : QStringLiteral("\"channel_id\" must be a string"));
    Q_UNUSED(userId)
}

} // namespace corvalen::server
