// Direct conversations.
#include "server/CorvalenServer.h"
#include "server/HistoryPage.h"

#include "server/Crypto.h"
#include "server/MessageText.h"

#include <QJsonArray>

#include <limits>

namespace corvalen::server {

namespace {
// True when users a and b are both members of serverId, or, with no serverId, when they share at
// least one workspace.
bool sharesWorkspace(Database &db, const QString &a, const QString &b, const QString &serverId)
{
    if (!serverId.isEmpty()) {
        // Counts the member rows of serverId for a and b; distinct users must both be present
        // (count 2), while a == b needs only its one row.
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM members WHERE server_id = ? AND "
                                        "user_id IN (?, ?)"),
                         {serverId, a, b})
                   .toLongLong() == (a == b ? 1 : 2);
    }
    // A self-join on members: any server holding a row for a and a row for b yields a result.
    return db
        .scalar(QStringLiteral("SELECT 1 FROM members x JOIN members y ON x.server_id = "
                               "y.server_id WHERE x.user_id = ? AND y.user_id = ?"),
                {a, b})
        .isValid();
}
} // namespace

void CorvalenServer::addDmRoutes()
{
    using A = Router::Access;

    // Lists the caller's conversations: the newest kListLimit by creation time, sent oldest first.
    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/dm"), A::Authenticated,
                 [this](Request &r) {
                     const QString serverId =
                         r.query.queryItemValue(QStringLiteral("server_id"), QUrl::FullyDecoded);
                     // Filtering by a workspace is allowed only to its members.
                     if (!serverId.isEmpty()) {
                         if (auto refused = requireMember(serverId, r.userId, false))
                             return *refused;
                     }
                     // The CASE picks the other party whichever column holds the caller; the inner
                     // query takes the newest rows and the outer query puts them back in ascending
                     // order.
                     auto q = m_db.exec(QStringLiteral("SELECT id, other FROM (SELECT id, "
                                                       "created_at, CASE WHEN user_a = ? THEN "
                                                       "user_b ELSE user_a END AS other FROM "
                                                       "dm_conversations WHERE user_a = ? OR "
                                                       "user_b = ? ORDER BY created_at DESC LIMIT "
                                                       "?) ORDER BY created_at"),
                                        {r.userId, r.userId, r.userId, kListLimit});
                     QJsonArray out;
                     while (q && q->next()) {
                         // With a workspace given, only conversations with its members.
                         if (!serverId.isEmpty() && !roleOf(serverId, q->value(1).toString()))
                             continue;
                         out.append(conversationJson(q->value(0).toString(), r.userId));
                     }
                     return Response::json(out);
                 });

    // Opens a conversation with another user or returns the existing one; 200 means it already
    // existed, 201 that it was just created.
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/dm"), A::Authenticated, [this](Request &r) {
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            const auto other = requiredString(body.object, QStringLiteral("user_id"), 64, err);
            if (!other)
                return *err;
            // An absent server_id is allowed; err is set only for a value that is present but
            // invalid.
            const auto serverId = optionalString(body.object, QStringLiteral("server_id"), 64, err);
            if (err)
                return *err;
            if (*other == r.userId)
                return Response::error(400, QStringLiteral("You cannot start a conversation with "
                                                           "yourself"));
            // An unknown user and a user with no shared workspace get the same 404, so the answer
            // does not reveal whether an id exists outside the caller's workspaces.
            if (!m_db.scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {*other})
                     .isValid() ||
                !sharesWorkspace(m_db, r.userId, *other, serverId.value_or(QString())))
                return Response::error(404, QStringLiteral("No such member in your workspaces"));
            // Each pair is stored with the smaller id in user_a, so one row serves both
            // directions: ids "u2" and "u1" give a = "u1" and b = "u2" whichever of them starts
            // it.
            const QString a = std::min(r.userId, *other);
            const QString b = std::max(r.userId, *other);
            QVariant id = m_db.scalar(
                QStringLiteral("SELECT id FROM dm_conversations WHERE user_a = ? AND user_b = ?"),
                {a, b});
            int status = 200;
            if (!id.isValid()) {
                id = crypto::newId();
                if (!m_db.run(QStringLiteral("INSERT INTO dm_conversations (id, user_a, user_b, "
                                             "created_at) VALUES (?, ?, ?, ?)"),
                              {id, a, b, nowText()}))
                    return Response::error(500, QStringLiteral("Could not open the conversation"));
                status = 201;
            }
            return Response::json(conversationJson(id.toString(), r.userId), status);
        });

    // Shared by both message routes: gives the two party ids, or nothing when the conversation is
    // unknown or the caller is not one of its parties, and both cases get the same 404.
    const auto conversationParties = [this](const QString &id,
                                            const QString &userId) -> std::optional<QStringList> {
        auto q = m_db.exec(
            QStringLiteral("SELECT user_a, user_b FROM dm_conversations WHERE id = ?"), {id});
        if (!q || !q->next())
            return std::nullopt;
        const QStringList parties{q->value(0).toString(), q->value(1).toString()};
        if (!parties.contains(userId))
            return std::nullopt;
        return parties;
    };

    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/dm/{}/messages"), A::Authenticated,
                 [this, conversationParties](Request &r) {
                     if (!conversationParties(r.param(0), r.userId))
                         return Response::error(404, QStringLiteral("Conversation not found"));
                     std::optional<Response> err;
                     // HistoryPage::parse sets err for a bad query and supplies page.limit and an
                     // optional before id.
                     const HistoryPage page = HistoryPage::parse(r.query, err);
                     if (err)
                         return *err;
                     // Without a cursor the largest qint64 admits every seq, so the newest page
                     // comes back.
                     qint64 beforeSeq = std::numeric_limits<qint64>::max();
                     if (page.before) {
                         // The cursor message must belong to this conversation; one from another
                         // conversation counts as unknown.
                         auto b = m_db.exec(QStringLiteral("SELECT seq FROM dm_messages WHERE id "
                                                           "= ? AND conversation_id = ?"),
                                            {*page.before, r.param(0)});
                         if (!b || !b->next())
                             return unknownBeforeMessage();
                         beforeSeq = b->value(0).toLongLong();
                     }
                     // Deleted messages are skipped; the inner query takes the page.limit highest
                     // seqs below the cursor and the outer one sorts them ascending, so seqs 1 to
                     // 10 with the cursor at seq 8 and limit 3 give 5, 6, 7.
                     auto q = m_db.exec(QStringLiteral("SELECT id FROM (SELECT id, seq FROM "
                                                       "dm_messages WHERE conversation_id = ? AND "
                                                       "deleted = 0 AND seq < ? ORDER BY seq DESC "
                                                       "LIMIT ?) ORDER BY seq"),
                                        {r.param(0), beforeSeq, page.limit});
                     QJsonArray out;
                     while (q && q->next())
                         out.append(dmMessageJson(q->value(0).toString()));
                     return Response::json(out);
                 });

    // Posts a message to a conversation the caller belongs to, then pushes it to both parties as
    // "dm.new".
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/dm/{}/messages"), A::Authenticated,
        [this, conversationParties](Request &r) {
            const auto parties = conversationParties(r.param(0), r.userId);
            if (!parties)
                return Response::error(404, QStringLiteral("Conversation not found"));
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            // Empty content is accepted here because an attachment alone makes a message; the
            // check after the attachment refuses one with neither.
            const auto content =
                requiredString(body.object, QStringLiteral("content"), 40000, err, true);
            if (!content)
                return *err;
            const auto attachmentUrl =
                optionalString(body.object, QStringLiteral("attachment_url"), 512, err);
            if (err)
                return *err;
            QString url, name, type;
            // Only addresses of the form /files/<id> with a row in files are accepted, and the
            // stored name and type are read from that row, not from the client.
            if (attachmentUrl && !attachmentUrl->isEmpty()) {
                const QString prefix = QStringLiteral("/files/");
                // An address without the prefix gives an empty id, which is refused below whatever
                // the lookup returns.
                const QString fileId = attachmentUrl->startsWith(prefix)
                                           ? attachmentUrl->mid(prefix.size())
                                           : QString();
                auto q = m_db.exec(
                    QStringLiteral("SELECT filename, content_type FROM files WHERE id = ?"),
                    {fileId});
                if (fileId.isEmpty() || !q || !q->next())
                    return Response::error(400, QStringLiteral("The attachment was not uploaded "
                                                               "to this server"));
                url = *attachmentUrl;
                name = q->value(0).toString();
                type = q->value(1).toString();
            }
            if (content->isEmpty() && url.isEmpty())
                return Response::error(400, QStringLiteral("The message is empty"));
            // messageNonce returns nothing for an invalid nonce; a valid result may be empty, in
            // which case no nonce is echoed back.
            const auto nonce = messageNonce(body.object);
            if (!nonce)
                return Response::error(400, QStringLiteral("\"nonce\" must be 1 to 64 letters, "
                                                           "digits, '-' or '_'"));
            // A resend whose first answer was lost: the stored message again.
            if (const auto sent = messageForNonce(r.userId, *nonce)) {
                // The stored message is returned only if it belongs to this conversation; a nonce
                // reused for another conversation falls through and creates a new message.
                QJsonObject message = dmMessageJson(*sent);
                if (message.value(QStringLiteral("conversation_id")).toString() == r.param(0)) {
                    message.insert(QStringLiteral("nonce"), *nonce);
                    return Response::json(message, 200);
                }
            }
            const QString id = crypto::newId();
            // Empty attachment fields are stored as NULL.
            const auto opt = [](const QString &s) {
                return s.isEmpty() ? QVariant() : QVariant(s);
            };
            if (!m_db.run(QStringLiteral("INSERT INTO dm_messages (id, conversation_id, author_id, "
                                         "content, created_at, attachment_url, attachment_name, "
                                         "attachment_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                          {id, r.param(0), r.userId, *content, nowText(), opt(url), opt(name),
                           opt(type)}))
                return Response::error(500, QStringLiteral("The message was not saved"));
            // Recorded only after the insert succeeds, so a failed save can be retried with the
            // same nonce.
            rememberNonce(r.userId, *nonce, id);
            QJsonObject message = dmMessageJson(id);
            if (!nonce->isEmpty())
                message.insert(QStringLiteral("nonce"), *nonce);
            // Both parties get the event, the sender included.
            emitTo(*parties, QStringLiteral("dm.new"), message);
            return Response::json(message, 201);
        });
}

} // namespace corvalen::server
