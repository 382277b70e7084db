// Administration: categories, channels, groups, channel access, invites.
#include "server/CorvalenServer.h"

#include "server/Crypto.h"

#include <QDateTime>
#include <QJsonArray>

namespace corvalen::server {

namespace {
// Upper bound handed to requiredString for category, channel and group names; channel type,
// colour, topic and ids use their own limits inline.
constexpr int kNameLimit = 100;
// Seven days in seconds, 7 × 24 × 3600 = 604800, added to the current epoch seconds when an invite
// is made.
constexpr qint64 kInviteLifetime = 7LL * 24 * 3600;

// randomBelow(32) indexes 0 to 31, exactly the letters of the alphabet; its 33rd byte, the
// terminating zero, is never picked. The code holds only upper-case letters and digits, which is
// why the accept route upper-cases what it is given.
QString inviteCode()
{
    // 10 characters from a 32-letter alphabet without look-alikes: 50 bits.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code;
    for (int i = 0; i < 10; ++i)
        code += QLatin1Char(alphabet[crypto::randomBelow(32)]);
    return code;
}
} // namespace

// Maps each existing channel id to the set of users who can read it; ids whose channel no longer
// loads are left out of the map. With no users given it takes the channel's whole audience,
// otherwise it tests only the listed users, so the result says nothing of anyone else. Callers
// take one snapshot before a change and pass the same ids and users to emitVisibilityChanges for
// the second.
CorvalenServer::Visibility CorvalenServer::visibility(const QStringList &channelIds,
                                                      const QStringList &users)
{
    Visibility out;
    for (const QString &id : channelIds) {
        const auto channel = loadChannel(id);
        if (!channel)
            continue;
        QSet<QString> readers;
        if (users.isEmpty()) {
            const QStringList audience = channelAudience(*channel);
            readers = QSet<QString>(audience.begin(), audience.end());
        } else {
            for (const QString &user : users) {
                if (canSeeChannel(*channel, user))
                    readers.insert(user);
            }
        }
        out.insert(id, readers);
    }
    return out;
}

// Reads every group of the workspace and compares folded names in memory; the row whose id equals
// exceptGroupId is skipped, so a group can be renamed to a case variant of its own name. A failed
// query reports the name as free.
bool CorvalenServer::groupNameTaken(const QString &serverId, const QString &name,
                                    const QString &exceptGroupId)
{
    // Compatibility-folded and case-folded, so that "Admins", "ADMINS" and
    // "Ａｄｍｉｎｓ" cannot stand side by side in the access sheet.
    const auto key = [](const QString &n) {
        // NFKC maps full-width and other compatibility forms to plain letters, then case folding
        // removes case, so both variants end up with the same key.
        return n.normalized(QString::NormalizationForm_KC).toCaseFolded();
    };
    const QString wanted = key(name);
    auto q =
        m_db.exec(QStringLiteral("SELECT id, name FROM groups_ WHERE server_id = ?"), {serverId});
    while (q && q->next())
        if (q->value(0).toString() != exceptGroupId && key(q->value(1).toString()) == wanted)
            return true;
    return false;
}

// Channels whose access list names this group. An empty result means the group's membership
// decides nothing, which is what lets its creator keep managing it.
QStringList CorvalenServer::channelsGuardedBy(const QString &groupId)
{
    QStringList out;
    auto q = m_db.exec(QStringLiteral("SELECT channel_id FROM channel_access WHERE principal_type "
                                      "= 'group' AND principal_id = ?"),
                       {groupId});
    while (q && q->next())
        out << q->value(0).toString();
    return out;
}

// Recomputes visibility for the same channels and users and diffs it against before, channel by
// channel. Example: before {ann, bob}, after {bob, cid}: cid gets channel.created and ann gets
// channel.deleted, so clients add or drop the channel. A channel that no longer loads is missing
// from after and yields no events.
void CorvalenServer::emitVisibilityChanges(const QString &serverId, const Visibility &before,
                                           const QStringList &channelIds, const QStringList &users)
{
    const Visibility after = visibility(channelIds, users);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A channel absent from before yields an empty set, so all its current readers count as
        // gained.
        const QSet<QString> old = before.value(it.key());
        const QJsonObject d{{QStringLiteral("id"), it.key()},
                            {QStringLiteral("server_id"), serverId}};
        const QSet<QString> gained = it.value() - old;
        const QSet<QString> lost = old - it.value();
        // gained and lost are set differences, so users present in both snapshots get no event.
        if (!gained.isEmpty())
            emitTo(QStringList(gained.begin(), gained.end()), QStringLiteral("channel.created"), d);
        if (!lost.isEmpty())
            emitTo(QStringList(lost.begin(), lost.end()), QStringLiteral("channel.deleted"), d);
        // Whoever can no longer see a voice channel is no longer in it.
        for (const QString &user : lost) {
            // m_voiceChannelOf maps a user to the voice channel they are in; only users who are in
            // this very channel are taken out, and the event goes to that user alone.
            if (m_voiceChannelOf.value(user) == it.key()) {
                leaveVoice(user);
                emitTo({user}, QStringLiteral("voice.left"),
                       QJsonObject{{QStringLiteral("channel_id"), it.key()},
                                   {QStringLiteral("user_id"), user},
                                   {QStringLiteral("username"),
                                    authorJson(user).value(QStringLiteral("username"))}});
            }
        }
    }
}

// Registers the administration routes on m_router. Each handler whose path names a workspace first
// runs requireMember, then, where the path names a second id, checks that row belongs to that
// workspace, then parses and validates the body, and only then writes and emits events, so a
// refused request changes nothing. requireMember's third argument is true for categories, channels
// and access lists and false for groups and invites.
void CorvalenServer::addAdminRoutes()
{
    using A = Router::Access;
    // Reads one category back as the JSON sent to clients; a missing id gives an empty object.
    const auto categoryJson = [this](const QString &id) {
        auto q = m_db.exec(
            QStringLiteral("SELECT id, server_id, name, position FROM categories WHERE id = ?"),
            {id});
        if (!q || !q->next())
            return QJsonObject{};
        return QJsonObject{{QStringLiteral("id"), q->value(0).toString()},
                           {QStringLiteral("server_id"), q->value(1).toString()},
                           {QStringLiteral("name"), q->value(2).toString()},
                           {QStringLiteral("position"), q->value(3).toLongLong()}};
    };
    // True only when the category exists and belongs to this workspace, so an id from another
    // workspace is treated as not found.
    const auto categoryIn = [this](const QString &serverId, const QString &categoryId) {
        return m_db
            .scalar(QStringLiteral("SELECT 1 FROM categories WHERE id = ? AND server_id = ?"),
                    {categoryId, serverId})
            .isValid();
    };

    // ---- categories ----
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/servers/{}/categories"),
                 A::Authenticated, [this, categoryJson](Request &r) {
                     const QString sid = r.param(0);
                     // When the membership check refuses, its response is returned as it is and
                     // nothing else runs.
                     if (auto refused = requireMember(sid, r.userId, true))
                         return *refused;
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     std::optional<Response> err;
                     const auto name =
                         requiredString(body.object, QStringLiteral("name"), kNameLimit, err);
                     if (!name)
                         return *err;
                     // createCategory returns no id on failure, which becomes a 500 before any
                     // event is sent.
                     const auto id = createCategory(sid, *name);
                     if (!id)
                         return Response::error(500, QStringLiteral("Could not create the "
                                                                    "category"));
                     const QJsonObject category = categoryJson(*id);
                     // Sent as category.created to the workspace, then the same object is the 201
                     // reply.
                     emitStructure(sid, QStringLiteral("category.created"), category);
                     return Response::json(category, 201);
                 });

    // Renames only: the body must carry a valid name.
    m_router.add(QStringLiteral("PATCH"), QStringLiteral("/api/v1/servers/{}/categories/{}"),
                 A::Authenticated, [this, categoryJson, categoryIn](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, true))
                         return *refused;
                     // The category must belong to the workspace in the path before the body is
                     // even parsed.
                     if (!categoryIn(sid, r.param(1)))
                         return Response::error(404, QStringLiteral("Category not found"));
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     std::optional<Response> err;
                     const auto name =
                         requiredString(body.object, QStringLiteral("name"), kNameLimit, err);
                     if (!name)
                         return *err;
                     // The update's result is not checked; the reply re-reads the row, so it shows
                     // what is stored.
                     m_db.run(QStringLiteral("UPDATE categories SET name = ? WHERE id = ?"),
                              {*name, r.param(1)});
                     const QJsonObject category = categoryJson(r.param(1));
                     emitStructure(sid, QStringLiteral("category.updated"), category);
                     return Response::json(category);
                 });

    m_router.add(QStringLiteral("DELETE"), QStringLiteral("/api/v1/servers/{}/categories/{}"),
                 A::Authenticated, [this, categoryIn](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, true))
                         return *refused;
                     if (!categoryIn(sid, r.param(1)))
                         return Response::error(404, QStringLiteral("Category not found"));
                     // Its channels stay, outside any category.
                     Transaction tx(m_db);
                     // Channels are unlinked before their category row goes, inside one
                     // transaction: a failed commit answers 500 and sends no event.
                     m_db.run(QStringLiteral("UPDATE channels SET category_id = NULL WHERE "
                                             "category_id = ?"),
                              {r.param(1)});
                     m_db.run(QStringLiteral("DELETE FROM categories WHERE id = ?"), {r.param(1)});
                     if (!tx.commit())
                         return Response::error(500, QStringLiteral("Could not delete the "
                                                                    "category"));
                     emitStructure(sid, QStringLiteral("category.deleted"),
                                   QJsonObject{{QStringLiteral("id"), r.param(1)}});
                     return Response::noContent();
                 });

    // ---- channels ----
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/servers/{}/channels"), A::Authenticated,
        [this, categoryIn](Request &r) {
            const QString sid = r.param(0);
            if (auto refused = requireMember(sid, r.userId, true))
                return *refused;
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            const auto name = requiredString(body.object, QStringLiteral("name"), kNameLimit, err);
            if (!name)
                return *err;
            // Only "text" and "voice" pass the check below; 16 is just the length bound.
            const auto type = requiredString(body.object, QStringLiteral("type"), 16, err);
            if (!type)
                return *err;
            // Compared exactly, so "Text" or "VOICE" is refused with 400.
            if (*type != QLatin1String("text") && *type != QLatin1String("voice"))
                return Response::error(400, QStringLiteral("Channel type must be \"text\" or "
                                                           "\"voice\""));
            // optionalString reports problems through err rather than its return, so err is
            // tested, not the value.
            const auto category =
                optionalString(body.object, QStringLiteral("category_id"), 64, err);
            if (err)
                return *err;
            const auto topic = optionalString(body.object, QStringLiteral("topic"), 1024, err);
            if (err)
                return *err;
            // An empty category_id is accepted and means no category; a non-empty one must be in
            // this workspace.
            if (category && !category->isEmpty() && !categoryIn(sid, *category))
                return Response::error(404, QStringLiteral("Category not found"));
            const auto id = createChannel(sid, *name, *type, category.value_or(QString()),
                                          topic.value_or(QString()));
            // The new row is loaded back, so the event and reply show what was stored; a failed
            // create or load both answer 500.
            const auto channel = id ? loadChannel(*id) : std::optional<ChannelRow>();
            if (!channel)
                return Response::error(500, QStringLiteral("Could not create the channel"));
            // The event goes to channelAudience only, so users who may not read the channel never
            // learn it exists.
            emitChannelEvent(*channel, QStringLiteral("channel.created"), channelJson(*channel),
                             channelAudience(*channel));
            return Response::json(channelJson(*channel), 201);
        });

    m_router.add(
        QStringLiteral("PATCH"), QStringLiteral("/api/v1/servers/{}/channels/{}"), A::Authenticated,
        [this, categoryIn](Request &r) {
            const QString sid = r.param(0);
            if (auto refused = requireMember(sid, r.userId, true))
                return *refused;
            // Starting from the stored row, only keys present in the body are changed; absent keys
            // keep their values, since the update below writes all four columns.
            auto channel = loadChannel(r.param(1));
            if (!channel || channel->serverId != sid)
                return Response::error(404, QStringLiteral("Channel not found"));
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            if (body.object.contains(QStringLiteral("name"))) {
                const auto name =
                    requiredString(body.object, QStringLiteral("name"), kNameLimit, err);
                if (!name)
                    return *err;
                channel->name = *name;
            }
            if (body.object.contains(QStringLiteral("topic"))) {
                const auto topic = optionalString(body.object, QStringLiteral("topic"), 1024, err);
                if (err)
                    return *err;
                channel->topic = topic.value_or(QString());
            }
            if (body.object.contains(QStringLiteral("category_id"))) {
                const auto category =
                    optionalString(body.object, QStringLiteral("category_id"), 64, err);
                if (err)
                    return *err;
                if (category && !category->isEmpty() && !categoryIn(sid, *category))
                    return Response::error(404, QStringLiteral("Category not found"));
                channel->categoryId = category.value_or(QString());
            }
            // Absent or null leaves the position unchanged; a number must lie in 0 to 1e6,
            // anything else is 400.
            const QJsonValue pos = body.object.value(QStringLiteral("position_in_category"));
            if (!pos.isUndefined() && !pos.isNull()) {
                if (!pos.isDouble() || pos.toDouble() < 0 || pos.toDouble() > 1e6)
                    return Response::error(400, QStringLiteral("\"position_in_category\" must be a "
                                                               "non-negative integer"));
                // Stored as an integer taken from the JSON number.
                channel->positionInCategory = pos.toInteger();
            }
            // Empty text is stored as NULL, so clearing the topic or category leaves a NULL column
            // rather than an empty string.
            const auto opt = [](const QString &s) {
                return s.isEmpty() ? QVariant() : QVariant(s);
            };
            m_db.run(QStringLiteral("UPDATE channels SET name = ?, topic = ?, category_id = ?, "
                                    "position_in_category = ? WHERE id = ?"),
                     {channel->name, opt(channel->topic), opt(channel->categoryId),
                      channel->positionInCategory, channel->id});
            // channel.moved is sent for every edit, renames and topic changes included.
            emitChannelEvent(*channel, QStringLiteral("channel.moved"), channelJson(*channel),
                             channelAudience(*channel));
            return Response::json(channelJson(*channel));
        });

    m_router.add(
        QStringLiteral("DELETE"), QStringLiteral("/api/v1/servers/{}/channels/{}"),
        A::Authenticated, [this](Request &r) {
            const QString sid = r.param(0);
            if (auto refused = requireMember(sid, r.userId, true))
                return *refused;
            const auto channel = loadChannel(r.param(1));
            if (!channel || channel->serverId != sid)
                return Response::error(404, QStringLiteral("Channel not found"));
            // The audience is taken before any row is deleted and reused for the voice and delete
            // events sent after the commit.
            const QStringList audience = channelAudience(*channel);
            Transaction tx(m_db);
            // Reactions of the channel's messages go first, then messages, access rows and the
            // channel, all in one transaction.
            m_db.run(QStringLiteral("DELETE FROM reactions WHERE message_id IN (SELECT id "
                                    "FROM messages WHERE channel_id = ?)"),
                     {channel->id});
            m_db.run(QStringLiteral("DELETE FROM messages WHERE channel_id = ?"), {channel->id});
            m_db.run(QStringLiteral("DELETE FROM channel_access WHERE channel_id = ?"),
                     {channel->id});
            m_db.run(QStringLiteral("DELETE FROM channels WHERE id = ?"), {channel->id});
            if (!tx.commit())
                return Response::error(500, QStringLiteral("Could not delete the "
                                                           "channel"));
            // keys() lists every user currently in this voice channel; each is dropped from the
            // map and the leave is announced to the whole former audience.
            for (const auto &userId : m_voiceChannelOf.keys(channel->id)) {
                m_voiceChannelOf.remove(userId);
                emitTo(audience, QStringLiteral("voice.left"),
                       QJsonObject{{QStringLiteral("channel_id"), channel->id},
                                   {QStringLiteral("user_id"), userId},
                                   {QStringLiteral("username"),
                                    authorJson(userId).value(QStringLiteral("username"))}});
            }
            emitChannelEvent(*channel, QStringLiteral("channel.deleted"),
                             QJsonObject{{QStringLiteral("id"), channel->id}}, audience);
            return Response::noContent();
        });

    // ---- channel access ----
    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/servers/{}/channels/{}/access"),
                 A::Authenticated, [this](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, true))
                         return *refused;
                     const auto channel = loadChannel(r.param(1));
                     if (!channel || channel->serverId != sid)
                         return Response::error(404, QStringLiteral("Channel not found"));
                     QJsonArray out;
                     // Returned in stored position order, at most kListLimit entries.
                     auto q = m_db.exec(QStringLiteral("SELECT principal_type, principal_id FROM "
                                                       "channel_access WHERE channel_id = ? "
                                                       "ORDER BY position LIMIT ?"),
                                        {channel->id, kListLimit});
                     while (q && q->next()) {
                         out.append(
                             QJsonObject{{QStringLiteral("principal_type"), q->value(0).toString()},
                                         {QStringLiteral("principal_id"), q->value(1).toString()}});
                     }
                     return Response::json(out);
                 });

    m_router.add(
        QStringLiteral("PUT"), QStringLiteral("/api/v1/servers/{}/channels/{}/access"),
        A::Authenticated, [this](Request &r) {
            const QString sid = r.param(0);
            if (auto refused = requireMember(sid, r.userId, true))
                return *refused;
            const auto channel = loadChannel(r.param(1));
            if (!channel || channel->serverId != sid)
                return Response::error(404, QStringLiteral("Channel not found"));
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            // The array replaces the whole access list. Each item must be an object with
            // principal_type "group" (a group of this workspace) or "user" (someone with a role
            // here); a non-object item reads as empty and is refused. Ids echoed in errors are cut
            // to 64 characters.
            const QJsonValue list = body.object.value(QStringLiteral("principals"));
            if (!list.isArray())
                return Response::error(400, QStringLiteral("\"principals\" must be an array"));
            // The raw array size is checked before duplicates are dropped, so a list of repeats
            // still counts fully against kListLimit.
            if (list.toArray().size() > kListLimit)
                return Response::error(
                    400, QStringLiteral("At most %1 principals per channel").arg(kListLimit));
            QList<QPair<QString, QString>> principals;
            for (const auto &item : list.toArray()) {
                const QJsonObject p = item.toObject();
                const QString type = p.value(QStringLiteral("principal_type")).toString();
                const QString id = p.value(QStringLiteral("principal_id")).toString();
                // Group ids must name a group of this workspace, looked up by id and server_id
                // together.
                if (type == QLatin1String("group")) {
                    if (!m_db.scalar(QStringLiteral("SELECT 1 FROM groups_ WHERE id = ? AND "
                                                    "server_id = ?"),
                                     {id, sid})
                             .isValid())
                        return Response::error(400,
                                               QStringLiteral("Unknown group %1").arg(id.left(64)));
                } else if (type == QLatin1String("user")) {
                    // roleOf gives no value for someone outside the workspace, which refuses the
                    // whole request.
                    if (!roleOf(sid, id))
                        return Response::error(400, QStringLiteral("%1 is not a member of this "
                                                                   "workspace")
                                                        .arg(id.left(64)));
                } else {
                    return Response::error(400, QStringLiteral("Each principal needs "
                                                               "\"principal_type\" \"group\" or "
                                                               "\"user\" and a \"principal_id\""));
                }
                // Duplicates are dropped keeping the first position: [g1, u1, g1] is stored as g1
                // at 0 and u1 at 1.
                if (!principals.contains(qMakePair(type, id)))
                    principals.append(qMakePair(type, id));
            }
            // Snapshot of everyone who can read the channel before the change, for the diff sent
            // after the commit.
            const auto before = visibility({channel->id}, {});
            Transaction tx(m_db);
            m_db.run(QStringLiteral("DELETE FROM channel_access WHERE channel_id = ?"),
                     {channel->id});
            // An empty list opens the channel again; only this call does that.
            m_db.run(QStringLiteral("UPDATE channels SET restricted = ? WHERE id = ?"),
                     {principals.isEmpty() ? 0 : 1, channel->id});
            // The loop index becomes position, which the GET route orders by.
            for (qsizetype i = 0; i < principals.size(); ++i) {
                m_db.run(QStringLiteral("INSERT INTO channel_access (channel_id, principal_type, "
                                        "principal_id, position) VALUES (?, ?, ?, ?)"),
                         {channel->id, principals[i].first, principals[i].second, i});
            }
            // A failed commit answers 500 before any event; the before snapshot is then simply
            // discarded.
            if (!tx.commit())
                return Response::error(500, QStringLiteral("Could not save the access list"));
            emitVisibilityChanges(sid, before, {channel->id}, {});
            return Response::noContent();
        });

    // ---- groups ----
    const auto groupIn = [this](const QString &serverId, const QString &groupId) {
        // Returns the creator's id when the group belongs to this workspace, and no value
        // otherwise, so callers get both the existence check and the creator from one query.
        auto q = m_db.exec(
            QStringLiteral("SELECT created_by FROM groups_ WHERE id = ? AND server_id = ?"),
            {groupId, serverId});
        if (!q || !q->next())
            return std::optional<QString>();
        return std::optional<QString>(q->value(0).toString());
    };
    // Group changes are for the group's creator and the workspace's owners and
    // admins; once the group guards a channel's access, its membership decides
    // who reads that channel, which is for owners and admins alone.
    const auto mayManageGroup = [this](const QString &serverId, const QString &creator,
                                       const QString &userId, const QString &groupId) {
        // An admin role, as isAdminRole judges it, always passes. Example: Bob created group g;
        // while g guards no channel he may rename it or change its members, and once any channel's
        // access list names g only admins may.
        const auto role = roleOf(serverId, userId);
        if (role && isAdminRole(*role))
            return true;
        return creator == userId && channelsGuardedBy(groupId).isEmpty();
    };
    const auto groupRefusal = [] {
        return Response::error(403, QStringLiteral("Only the group's creator, owners and admins "
                                                   "can do this; a group that guards a channel "
                                                   "is changed by owners and admins only"));
    };

    const auto groupNameRefusal = [] {
        return Response::error(409, QStringLiteral("This workspace already has a group with that "
                                                   "name"));
    };

    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/servers/{}/groups"),
                 A::Authenticated, [this](Request &r) {
                     if (auto refused = requireMember(r.param(0), r.userId, false))
                         return *refused;
                     QJsonArray out;
                     // Ordered by seq, which rises in creation order, and capped at kListLimit.
                     auto q = m_db.exec(QStringLiteral("SELECT id FROM groups_ WHERE server_id = "
                                                       "? ORDER BY seq LIMIT ?"),
                                        {r.param(0), kListLimit});
                     while (q && q->next())
                         out.append(groupJson(q->value(0).toString()));
                     return Response::json(out);
                 });

    // Any user who passes requireMember may create a group and is recorded as its creator in
    // created_by.
    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/servers/{}/groups"), A::Authenticated,
        [this, groupNameRefusal](Request &r) {
            const QString sid = r.param(0);
            if (auto refused = requireMember(sid, r.userId, false))
                return *refused;
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            const auto name = requiredString(body.object, QStringLiteral("name"), kNameLimit, err);
            if (!name)
                return *err;
            const auto color = requiredString(body.object, QStringLiteral("color"), 32, err);
            if (!color)
                return *err;
            if (groupNameTaken(sid, *name))
                return groupNameRefusal();
            const QString id = crypto::newId();
            // seq is one more than the largest over the whole table, not per workspace, and 1 when
            // the table is empty; it only orders listings.
            const qint64 seq = m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM "
                                                          "groups_"))
                                   .toLongLong();
            // Only a failed insert answers 500; the reply is the stored group read back by
            // groupJson.
            if (!m_db.run(QStringLiteral("INSERT INTO groups_ (id, server_id, name, "
                                         "color, created_by, seq) VALUES (?, ?, ?, ?, ?, "
                                         "?)"),
                          {id, sid, *name, *color, r.userId, seq}))
                return Response::error(500, QStringLiteral("Could not create the group"));
            return Response::json(groupJson(id), 201);
        });

    m_router.add(QStringLiteral("DELETE"), QStringLiteral("/api/v1/servers/{}/groups/{}"),
                 A::Authenticated, [this, groupIn, mayManageGroup, groupRefusal](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, false))
                         return *refused;
                     // Every change route looks the group up in this workspace first, so a group
                     // id from another workspace answers 404 before permissions are checked.
                     const auto creator = groupIn(sid, r.param(1));
                     if (!creator)
                         return Response::error(404, QStringLiteral("Group not found"));
                     // Deleting follows mayManageGroup: a creator whose group guards a channel is
                     // refused with 403.
                     if (!mayManageGroup(sid, *creator, r.userId, r.param(1)))
                         return groupRefusal();
                     // Only the group's members can lose sight of the channels it guards.
                     const QStringList guarded = channelsGuardedBy(r.param(1));
                     // Members are read before the transaction deletes their rows, since
                     // afterwards the group would have none.
                     QStringList affected;
                     auto gm = m_db.exec(QStringLiteral("SELECT user_id FROM group_members WHERE "
                                                        "group_id = ?"),
                                         {r.param(1)});
                     while (gm && gm->next())
                         affected << gm->value(0).toString();
                     // Snapshot for the members alone, so events can reach only those who may have
                     // lost a channel.
                     const auto before = visibility(guarded, affected);
                     Transaction tx(m_db);
                     // Memberships, access rows and the group go together; channels it guarded
                     // keep the rest of their access list.
                     m_db.run(QStringLiteral("DELETE FROM group_members WHERE group_id = ?"),
                              {r.param(1)});
                     m_db.run(QStringLiteral("DELETE FROM channel_access WHERE principal_type = "
                                             "'group' AND principal_id = ?"),
                              {r.param(1)});
                     m_db.run(QStringLiteral("DELETE FROM groups_ WHERE id = ?"), {r.param(1)});
                     if (!tx.commit())
                         return Response::error(500, QStringLiteral("Could not delete the group"));
                     // With no members nobody's view can change, so the second visibility pass is
                     // skipped.
                     if (!affected.isEmpty())
                         emitVisibilityChanges(sid, before, guarded, affected);
                     return Response::noContent();
                 });

    m_router.add(QStringLiteral("PATCH"), QStringLiteral("/api/v1/servers/{}/groups/{}"),
                 A::Authenticated, [this, groupIn, mayManageGroup, groupNameRefusal](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, false))
                         return *refused;
                     const auto creator = groupIn(sid, r.param(1));
                     if (!creator)
                         return Response::error(404, QStringLiteral("Group not found"));
                     if (!mayManageGroup(sid, *creator, r.userId, r.param(1)))
                         return Response::error(403, QStringLiteral("Only the group's creator, "
                                                                    "owners and admins can do "
                                                                    "this"));
                     auto body = parseJsonObject(r.body);
                     if (body.error)
                         return *body.error;
                     std::optional<Response> err;
                     const auto name =
                         requiredString(body.object, QStringLiteral("name"), kNameLimit, err);
                     if (!name)
                         return *err;
                     // The group's own id is excluded, so renaming it to a case or width variant
                     // of its current name is allowed.
                     if (groupNameTaken(sid, *name, r.param(1)))
                         return groupNameRefusal();
                     if (!m_db.run(QStringLiteral("UPDATE groups_ SET name = ? WHERE id = ?"),
                                   {*name, r.param(1)}))
                         return Response::error(500, QStringLiteral("Could not rename the group"));
                     return Response::json(groupJson(r.param(1)));
                 });

    m_router.add(QStringLiteral("GET"), QStringLiteral("/api/v1/servers/{}/groups/{}/members"),
                 A::Authenticated, [this, groupIn](Request &r) {
                     if (auto refused = requireMember(r.param(0), r.userId, false))
                         return *refused;
                     // Listing needs only the checks above, not mayManageGroup.
                     if (!groupIn(r.param(0), r.param(1)))
                         return Response::error(404, QStringLiteral("Group not found"));
                     QJsonArray out;
                     auto q = m_db.exec(QStringLiteral("SELECT user_id FROM group_members WHERE "
                                                       "group_id = ? ORDER BY seq LIMIT ?"),
                                        {r.param(1), kListLimit});
                     while (q && q->next())
                         out.append(q->value(0).toString());
                     return Response::json(out);
                 });

    m_router.add(
        QStringLiteral("POST"), QStringLiteral("/api/v1/servers/{}/groups/{}/members"),
        A::Authenticated, [this, groupIn, mayManageGroup, groupRefusal](Request &r) {
            const QString sid = r.param(0);
            if (auto refused = requireMember(sid, r.userId, false))
                return *refused;
            const auto creator = groupIn(sid, r.param(1));
            if (!creator)
                return Response::error(404, QStringLiteral("Group not found"));
            if (!mayManageGroup(sid, *creator, r.userId, r.param(1)))
                return groupRefusal();
            auto body = parseJsonObject(r.body);
            if (body.error)
                return *body.error;
            std::optional<Response> err;
            const auto member = requiredString(body.object, QStringLiteral("user_id"), 64, err);
            if (!member)
                return *err;
            // Only users with a role in this workspace can be added; the group's guarded channels
            // are read before the insert for the diff.
            if (!roleOf(sid, *member))
                return Response::error(400, QStringLiteral("Only members of the workspace can "
                                                           "join its groups"));
            const QStringList guarded = channelsGuardedBy(r.param(1));
            const auto before = visibility(guarded, {*member});
            // seq is global over group_members, one above the current largest, and orders the
            // member listing.
            const qint64 seq =
                m_db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM group_members"))
                    .toLongLong();
            // OR IGNORE skips the row when it breaks a table constraint, and the reply is 204
            // either way; if the user's visibility is unchanged the diff sends nothing.
            m_db.run(QStringLiteral("INSERT OR IGNORE INTO group_members (group_id, user_id, seq) "
                                    "VALUES (?, ?, ?)"),
                     {r.param(1), *member, seq});
            // Compared for the new member only, across the channels this group guards.
            emitVisibilityChanges(sid, before, guarded, {*member});
            return Response::noContent();
        });

    m_router.add(QStringLiteral("DELETE"),
                 QStringLiteral("/api/v1/servers/{}/groups/{}/members/{}"), A::Authenticated,
                 [this, groupIn, mayManageGroup, groupRefusal](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, false))
                         return *refused;
                     const auto creator = groupIn(sid, r.param(1));
                     if (!creator)
                         return Response::error(404, QStringLiteral("Group not found"));
                     if (!mayManageGroup(sid, *creator, r.userId, r.param(1)))
                         return groupRefusal();
                     const QStringList guarded = channelsGuardedBy(r.param(1));
                     // The user id comes from the path and is not checked for membership; removing
                     // someone not in the group deletes nothing, yields an empty diff and still
                     // answers 204.
                     const auto before = visibility(guarded, {r.param(2)});
                     m_db.run(QStringLiteral("DELETE FROM group_members WHERE group_id = ? AND "
                                             "user_id = ?"),
                              {r.param(1), r.param(2)});
                     // If the user loses a guarded channel they get channel.deleted, and are taken
                     // out of it if they were in it for voice.
                     emitVisibilityChanges(sid, before, guarded, {r.param(2)});
                     return Response::noContent();
                 });

    // ---- invites ----
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/servers/{}/invites"),
                 A::Authenticated, [this](Request &r) {
                     const QString sid = r.param(0);
                     if (auto refused = requireMember(sid, r.userId, false))
                         return *refused;
                     // The body's fields are never read; only a parse error refuses the request.
                     auto body = parseJsonObject(r.body, true);
                     if (body.error)
                         return *body.error;
                     // The code is not checked against existing ones here; a failed insert answers
                     // 500.
                     const QString code = inviteCode();
                     const qint64 expires = QDateTime::currentSecsSinceEpoch() + kInviteLifetime;
                     if (!m_db.run(QStringLiteral("INSERT INTO invites (code, server_id, "
                                                  "created_by, expires_at) VALUES (?, ?, ?, ?)"),
                                   {code, sid, r.userId, expires}))
                         return Response::error(500, QStringLiteral("Could not create the invite"));
                     return Response::json(
                         QJsonObject{{QStringLiteral("code"), code},
                                     {QStringLiteral("server_id"), sid},
                                     {QStringLiteral("expires_at"), timeText(expires)}},
                         201);
                 });

    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/invites/{}/accept"),
                 A::Authenticated, [this](Request &r) {
                     // Trimmed and upper-cased, so " abcd23efgh" matches the stored code
                     // ABCD23EFGH.
                     const QString code = r.param(0).trimmed().toUpper();
                     // Only invites whose expiry is later than now are found; an expired code
                     // answers like an unknown one.
                     auto q = m_db.exec(QStringLiteral("SELECT server_id FROM invites WHERE code "
                                                       "= ? AND expires_at > ?"),
                                        {code, QDateTime::currentSecsSinceEpoch()});
                     if (!q || !q->next())
                         return Response::error(404, QStringLiteral("This invite is unknown or "
                                                                    "has expired"));
                     const QString sid = q->value(0).toString();
                     // Someone already in the workspace joins nothing, counts no use and gets no
                     // event, but still receives the workspace JSON.
                     if (!roleOf(sid, r.userId)) {
                         // Membership and the use count commit together; a failed commit answers
                         // 500 before any event.
                         Transaction tx(m_db);
                         addMember(sid, r.userId, QStringLiteral("member"));
                         m_db.run(QStringLiteral("UPDATE invites SET uses = uses + 1 WHERE code = "
                                                 "?"),
                                  {code});
                         if (!tx.commit())
                             return Response::error(500, QStringLiteral("Could not join the "
                                                                        "workspace"));
                         // member.joined carries the user's author fields plus id, role "member"
                         // and effective status, sent to the workspace after the commit.
                         QJsonObject member = authorJson(r.userId);
                         member.insert(QStringLiteral("user_id"), r.userId);
                         member.insert(QStringLiteral("role"), QStringLiteral("member"));
                         member.insert(QStringLiteral("status"), effectiveStatus(r.userId));
                         emitStructure(sid, QStringLiteral("member.joined"), member);
                     }
                     // The reply is the workspace as this user sees it, whether they just joined
                     // or were already in it.
                     return Response::json(serverJson(sid, r.userId));
                 });
}

} // namespace corvalen::server
