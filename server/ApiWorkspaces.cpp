// Workspaces, their detail, channel histories and threads.
#include "server/CorvalenServer.h"
#include "server/HistoryPage.h"

#include <QJsonArray>

#include <limits>

namespace corvalen::server {

namespace {
// Columns listed in the order messageFromQuery reads them by index. The paging queries select * in
// a subquery and then project these columns, so changing this order breaks that mapping.
const QString kMessageColumns = QStringLiteral(
    "id, channel_id, author_id, content, edited_at, deleted, created_at, parent_id, reply_count, "
    "attachment_url, attachment_name, attachment_type");
} // namespace

// Registers the routes for listing, creating and reading workspaces, and for channel history and
// threads. Every route needs an authenticated caller.
void CorvalenServer::addWorkspaceRoutes()
{
    using A = Router::Access;

    // Lists the workspaces the caller is a member of, in creation order (servers.seq). Each one is
    // rendered by serverJson for this user.
    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/servers"), A::Authenticated,
                 [this](Request &r) {
                     QJsonArray out;
                     auto q = m_db.exec(QStringLiteral("SELECT s.id FROM servers s JOIN members m "
                                                       "ON m.server_id = s.id WHERE m.user_id = ? "
                                                       "ORDER BY s.seq"),
                                        {r.userId});
                     while (q && q->next())
                         out.append(serverJson(q->value(0).toString(), r.userId));
                     return Response::json(out);
                 });

    // Creates a workspace owned by the caller. Passing true gives it a "Text Channels" category
    // holding a "general" text channel.
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/servers"), A::Authenticated,
                 [this](Request &r) {
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     std::optional<Response> err;
                     // The name is required and limited to 100 characters. When requiredString
                     // refuses it, err holds the response to send.
                     const auto name =
                         requiredString(body.object, QStringLiteral("name"), 100, err);
                     if (!name)
                         return *err;
                     // All of createWorkspace's inserts run inside this transaction. A failed
                     // creation or a failed commit both answer 500.
                     Transaction tx(m_db);
                     const auto id = createWorkspace(r.userId, *name, true);
                     if (!id || !tx.commit())
                         return Response::error(500, QStringLiteral("Could not create the "
                                                                    "workspace"));
                     // Answers 201 with the same object that GET /servers returns for one
                     // workspace.
                     return Response::json(serverJson(*id, r.userId), 201);
                 });

    m_router.add(
        QStringLiteral("GET"), QStringLiteral("/api/v1/servers/{}"), A::Authenticated,
        [this](Request &r) {
            const QString sid = r.param(0);
            // Any member may read the workspace, since admin rights are not needed. A non-member
            // gets 404.
            if (auto refused = requireMember(sid, r.userId, false))
                return *refused;
            QJsonArray channels;
            // Channels come in workspace order and are filtered per user with canSeeChannel, so a
            // caller only learns of channels they may read.
            auto cq = m_db.exec(QStringLiteral("SELECT id, server_id, name, type, topic, "
                                               "category_id, position, position_in_category FROM "
                                               "channels WHERE server_id = ? ORDER BY position"),
                                {sid});
            while (cq && cq->next()) {
                const ChannelRow row = channelFromQuery(*cq);
                if (canSeeChannel(row, r.userId))
                    channels.append(channelJson(row));
            }
            QJsonArray categories;
            // Categories are sent unfiltered, in position order.
            auto kq = m_db.exec(QStringLiteral("SELECT id, server_id, name, position FROM "
                                               "categories WHERE server_id = ? ORDER BY position"),
                                {sid});
            while (kq && kq->next()) {
                categories.append(
                    QJsonObject{{QStringLiteral("id"), kq->value(0).toString()},
                                {QStringLiteral("server_id"), kq->value(1).toString()},
                                {QStringLiteral("name"), kq->value(2).toString()},
                                {QStringLiteral("position"), kq->value(3).toLongLong()}});
            }
            QJsonArray members;
            // Members come in join order (members.seq), and each status is computed by
            // effectiveStatus.
            auto mq = m_db.exec(QStringLiteral("SELECT u.id, u.username, u.display_name, "
                                               "u.avatar_url, m.role FROM members m JOIN users u "
                                               "ON u.id = m.user_id WHERE m.server_id = ? ORDER "
                                               "BY m.seq"),
                                {sid});
            while (mq && mq->next()) {
                QJsonObject m{{QStringLiteral("user_id"), mq->value(0).toString()},
                              {QStringLiteral("username"), mq->value(1).toString()},
                              {QStringLiteral("role"), mq->value(4).toString()},
                              {QStringLiteral("status"), effectiveStatus(mq->value(0).toString())}};
                // Optional fields are left out rather than sent as empty strings.
                if (!mq->value(2).toString().isEmpty())
                    m.insert(QStringLiteral("display_name"), mq->value(2).toString());
                if (!mq->value(3).toString().isEmpty())
                    m.insert(QStringLiteral("avatar_url"), mq->value(3).toString());
                members.append(m);
            }
            // The response combines the workspace's own object with its channels, categories and
            // members.
            return Response::json(QJsonObject{{QStringLiteral("server"), serverJson(sid, r.userId)},
                                              {QStringLiteral("channels"), channels},
                                              {QStringLiteral("categories"), categories},
                                              {QStringLiteral("members"), members}});
        });

    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/channels/{}/messages"),
                 A::Authenticated, [this](Request &r) {
                     const auto channel = loadChannel(r.param(0));
                     // Same rule as join-voice: a non-member gets 404 as if the channel were
                     // missing, and a member who cannot see it gets 403.
                     if (!channel || !roleOf(channel->serverId, r.userId))
                         return Response::error(404, QStringLiteral("Channel not found"));
                     if (!canSeeChannel(*channel, r.userId))
                         return Response::error(403, QStringLiteral("You do not have access to "
                                                                    "this channel"));
                     std::optional<Response> err;
                     // HistoryPage::parse reads the page limit and the optional before cursor. On
                     // bad input it sets err, which is returned as is.
                     const HistoryPage page = HistoryPage::parse(r.query, err);
                     if (err)
                         return *err;
                     // Pages follow the insertion sequence: creation order, with
                     // ties kept in arrival order, so paging is stable while new
                     // messages arrive.
                     qint64 beforeSeq = std::numeric_limits<qint64>::max();
                     // The cursor must be a top-level message of this same channel. A reply, or a
                     // message from another channel, gives unknownBeforeMessage. Without a cursor,
                     // the maximum qint64 makes "seq < ?" accept every row.
                     if (page.before) {
                         auto b = m_db.exec(QStringLiteral("SELECT seq FROM messages WHERE id = ? "
                                                           "AND channel_id = ? AND parent_id IS "
                                                           "NULL"),
                                            {*page.before, channel->id});
                         if (!b || !b->next())
                             return unknownBeforeMessage();
                         beforeSeq = b->value(0).toLongLong();
                     }
                     // The newest messages of the page, oldest first.
                     auto q = m_db.exec(QStringLiteral("SELECT %1 FROM (SELECT * FROM messages "
                                                       "WHERE channel_id = ? AND parent_id IS NULL "
                                                       "AND deleted = 0 AND seq < ? ORDER BY seq "
                                                       "DESC LIMIT ?) ORDER BY seq")
                                            .arg(kMessageColumns),
                                        {channel->id, beforeSeq, page.limit});
                     // The inner query takes the page.limit newest rows below the cursor, and the
                     // outer query puts them back in ascending order. Example: with seqs 1 to 10,
                     // limit 3 and a cursor at seq 8, the page is 5, 6, 7. Deleted messages and
                     // replies are left out.
                     QJsonArray out;
                     while (q && q->next())
                         out.append(messageJson(messageFromQuery(*q), r.userId));
                     return Response::json(out);
                 });

    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/messages/{}/thread"),
                 A::Authenticated, [this](Request &r) {
                     const auto parent = loadMessage(r.param(0));
                     const auto channel =
                         parent ? loadChannel(parent->channelId) : std::optional<ChannelRow>();
                     // A missing parent, a missing channel or a channel the caller cannot see all
                     // give the same 404. canSeeChannel also returns false for non-members, so no
                     // separate membership check is needed.
                     if (!parent || !channel || !canSeeChannel(*channel, r.userId))
                         return Response::error(404, QStringLiteral("Message not found"));
                     std::optional<Response> err;
                     const HistoryPage page = HistoryPage::parse(r.query, err);
                     if (err)
                         return *err;
                     qint64 beforeSeq = std::numeric_limits<qint64>::max();
                     if (page.before) {
                         // The cursor must be a reply to this parent. Any other message id is
                         // refused with unknownBeforeMessage.
                         auto b = m_db.exec(QStringLiteral("SELECT seq FROM messages WHERE id = ? "
                                                           "AND parent_id = ?"),
                                            {*page.before, parent->id});
                         if (!b || !b->next())
                             return unknownBeforeMessage();
                         beforeSeq = b->value(0).toLongLong();
                     }
                     // The thread is its parent followed by a page of its newest
                     // replies, oldest first; every page keeps that shape.
                     QJsonArray out;
                     // A deleted parent is left out, so the array then starts with a reply.
                     // Otherwise the parent comes first on every page, including later pages
                     // fetched with a cursor.
                     if (!parent->deleted)
                         out.append(messageJson(*parent, r.userId));
                     // The same newest-page-then-ascending query as channel history, keyed by
                     // parent_id. Deleted replies are excluded.
                     auto q = m_db.exec(QStringLiteral("SELECT %1 FROM (SELECT * FROM messages "
                                                       "WHERE parent_id = ? AND deleted = 0 AND "
                                                       "seq < ? ORDER BY seq DESC LIMIT ?) ORDER "
                                                       "BY seq")
                                            .arg(kMessageColumns),
                                        {parent->id, beforeSeq, page.limit});
                     while (q && q->next())
                         out.append(messageJson(messageFromQuery(*q), r.userId));
                     return Response::json(out);
                 });
}

} // namespace corvalen::server
