// Workspace administration and search. Structure changes are never patched
// locally: the workspace is reloaded, as for other users' changes.

#include "state/AppState.h"

#include "core/APIClient.h"
#include "state/ChannelOrder.h"
#include "state/UrlEncoding.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Turns a raw byte answer into a typed one: a transport error passes through unchanged, and bytes
// that do not decode as T become a decoding error. The PATCH calls below use it because send gives
// raw bytes, so a success whose body is not a valid T still counts as a failure.
template <class T> APIResult<T> decodeAnswer(const APIResult<QByteArray> &answer)
{
    if (!answer)
        return answer.error();
    auto decoded = decodeJson<T>(answer.value());
    if (!decoded)
        return APIError::decoding(decoded.error());
    return std::move(decoded).value();
}

// Every id that goes into a request path passes through here, so it is encoded by
// UrlEncoding::pathSegment and never joined raw.
QString segment(const QString &id)
{
    return UrlEncoding::pathSegment(id);
}

} // namespace

// Does nothing, with no error, when no workspace is loaded. The QPointer guard is the pattern for
// the whole file: the object may be destroyed while the request is pending, so self is checked
// after each co_await before any member is touched.
QCoro::Task<> AppState::createCategory(QString name)
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    const QJsonObject body{{u"name"_s, name}};
    auto answer = co_await api().post<ChannelCategory>(serverPath(u"/categories"_s), body);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    // The returned category is not inserted locally; the whole workspace is reloaded instead.
    co_await reload();
}

QCoro::Task<> AppState::renameCategory(QString categoryId, QString name)
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    const QJsonObject body{{u"name"_s, name}};
    const auto raw =
        co_await api().send(u"PATCH"_s, serverPath(u"/categories/"_s + segment(categoryId)), body);
    if (!self)
        co_return;
    // An answer whose body is not a valid category is reported through fail, just like a transport
    // error.
    const auto answer = decodeAnswer<ChannelCategory>(raw);
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    co_await reload();
}

QCoro::Task<> AppState::deleteCategory(QString categoryId)
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    const auto answer =
        co_await api().send(u"DELETE"_s, serverPath(u"/categories/"_s + segment(categoryId)));
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    co_await reload();
}

QCoro::Task<> AppState::createChannel(QString name, QString type, std::optional<QString> categoryId)
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    // A missing category is sent as JSON null, not left out, so the key is always present.
    const QJsonObject body{{u"name"_s, name},
                           {u"type"_s, type},
                           {u"category_id"_s, categoryId ? QJsonValue(*categoryId) : QJsonValue()}};
    auto answer = co_await api().post<Channel>(serverPath(u"/channels"_s), body);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    // The new id is kept so the channel can be found again in the reloaded list. It is selected
    // only if the reload brought it back.
    const QString createdId = answer.value().id;
    co_await reload();
    // reload suspends as well, so the object may have gone by now.
    if (!self)
        co_return;
    const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                                 [&](const Channel &c) { return c.id == createdId; });
    if (it != m_channels.end())
        co_await selectChannel(*it);
}

QCoro::Task<> AppState::deleteChannel(Channel channel)
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    const auto answer =
        co_await api().send(u"DELETE"_s, serverPath(u"/channels/"_s + segment(channel.id)));
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    // This is taken before reload, so it describes the channel open when the delete was sent. Only
    // in that case is another channel selected afterwards.
    const bool wasOpen = m_currentChannel && m_currentChannel->id == channel.id;
    co_await reload();
    if (!self || !wasOpen)
        co_return;
    // By server order, not by the default-channel sort.
    if (const auto first = firstTextChannel(m_channels))
        co_await selectChannel(*first);
}

// Needs no current workspace: the path is absolute rather than built by serverPath. After
// loadServers, the new server is selected only if the list contains it.
QCoro::Task<> AppState::createWorkspace(QString name)
{
    QPointer<AppState> self(this);
    const QJsonObject body{{u"name"_s, name}};
    auto answer = co_await api().post<Server>(u"/api/v1/servers"_s, body);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    const QString createdId = answer.value().id;
    co_await loadServers();
    if (!self)
        co_return;
    const auto it = std::find_if(m_servers.begin(), m_servers.end(),
                                 [&](const Server &s) { return s.id == createdId; });
    if (it != m_servers.end())
        co_await selectServer(*it);
}

// Yields true once the create succeeds; the following loadGroups does not change the result.
QCoro::Task<bool> AppState::createGroup(QString name, QString color)
{
    if (!m_currentSummary)
        co_return false;
    QPointer<AppState> self(this);
    const QJsonObject body{{u"name"_s, name}, {u"color"_s, color}};
    auto answer = co_await api().post<Group>(serverPath(u"/groups"_s), body);
    if (!self)
        co_return false;
    if (!answer) {
        fail(answer.error());
        co_return false;
    }
    // The group list is refreshed only after success; a failure leaves it as it was.
    co_await loadGroups();
    co_return true;
}

QCoro::Task<bool> AppState::renameGroup(Group group, QString name)
{
    if (!m_currentSummary)
        co_return false;
    QPointer<AppState> self(this);
    const QJsonObject body{{u"name"_s, name}};
    const auto raw =
        co_await api().send(u"PATCH"_s, serverPath(u"/groups/"_s + segment(group.id)), body);
    if (!self)
        co_return false;
    const auto answer = decodeAnswer<Group>(raw);
    if (!answer) {
        fail(answer.error());
        co_return false;
    }
    co_await loadGroups();
    co_return true;
}

QCoro::Task<bool> AppState::deleteGroup(Group group)
{
    if (!m_currentSummary)
        co_return false;
    QPointer<AppState> self(this);
    const auto answer =
        co_await api().send(u"DELETE"_s, serverPath(u"/groups/"_s + segment(group.id)));
    if (!self)
        co_return false;
    // A refusal is said, and the list is reloaded whatever the outcome.
    if (!answer)
        fail(answer.error());
    co_await loadGroups();
    // The outcome reflects the delete alone, not the reload.
    co_return bool(answer);
}

// There are three outcomes. With no workspace the result is an empty list, not nullopt. A failure,
// or the object going away, gives nullopt. Otherwise the result is the member ids. Callers can
// therefore tell "no members" from "could not load".
QCoro::Task<std::optional<QStringList>> AppState::groupMembers(Group group)
{
    if (!m_currentSummary)
        co_return QStringList();
    QPointer<AppState> self(this);
    auto answer = co_await api().get<std::optional<QList<QString>>>(
        serverPath(u"/groups/"_s + segment(group.id) + u"/members"_s));
    if (!self)
        co_return std::nullopt;
    if (!answer) {
        fail(answer.error());
        co_return std::nullopt;
    }
    // A JSON null body counts as no members rather than as an error.
    co_return QStringList(answer.value().value_or(QList<QString>()));
}

QCoro::Task<bool> AppState::addGroupMember(Group group, QString userId)
{
    if (!m_currentSummary)
        co_return false;
    QPointer<AppState> self(this);
    const QJsonObject body{{u"user_id"_s, userId}};
    const auto answer = co_await api().send(
        u"POST"_s, serverPath(u"/groups/"_s + segment(group.id) + u"/members"_s), body);
    if (!self)
        co_return false;
    if (!answer) {
        fail(answer.error());
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> AppState::removeGroupMember(Group group, QString userId)
{
    if (!m_currentSummary)
        co_return false;
    QPointer<AppState> self(this);
    const auto answer =
        co_await api().send(u"DELETE"_s, serverPath(u"/groups/"_s + segment(group.id) +
                                                    u"/members/"_s + segment(userId)));
    if (!self)
        co_return false;
    if (!answer) {
        fail(answer.error());
        co_return false;
    }
    co_return true;
}

// Same three outcomes as groupMembers: empty without a workspace, nullopt on failure, otherwise
// the principals.
QCoro::Task<std::optional<QList<AccessPrincipal>>> AppState::channelAccess(Channel channel)
{
    if (!m_currentSummary)
        co_return QList<AccessPrincipal>();
    QPointer<AppState> self(this);
    auto answer = co_await api().get<std::optional<QList<AccessPrincipal>>>(
        serverPath(u"/channels/"_s + segment(channel.id) + u"/access"_s));
    if (!self)
        co_return std::nullopt;
    if (!answer) {
        fail(answer.error());
        co_return std::nullopt;
    }
    co_return answer.value().value_or(QList<AccessPrincipal>());
}

QCoro::Task<bool> AppState::setChannelAccess(Channel channel, QList<AccessPrincipal> principals)
{
    if (!m_currentSummary)
        co_return false;
    QPointer<AppState> self(this);
    // The principals are sent as one complete list, in the given order. An empty list sends an
    // empty array.
    QJsonArray list;
    for (const AccessPrincipal &p : std::as_const(principals))
        list.append(QJsonObject{{u"principal_type"_s, p.principalType},
                                {u"principal_id"_s, p.principalId}});
    const QJsonObject body{{u"principals"_s, list}};
    const auto answer = co_await api().send(
        u"PUT"_s, serverPath(u"/channels/"_s + segment(channel.id) + u"/access"_s), body);
    if (!self)
        co_return false;
    if (!answer) {
        fail(answer.error());
        co_return false;
    }
    co_return true;
}

// Each call takes a new number from m_searchGeneration. For example, "a" takes 1 and "ab" takes 2.
// When the answer for "a" arrives, 1 no longer equals 2, so it is dropped and cannot overwrite the
// results for "ab".
QCoro::Task<> AppState::search(QString query)
{
    // Every search, a blank one included, supersedes the ones still in flight.
    const quint64 generation = ++m_searchGeneration;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        setSearchResults({});
        setSearching(false); // an older search may still be in flight; its answer is dropped
        co_return;
    }
    QPointer<AppState> self(this);
    setSearching(true);
    auto answer = co_await api().get<QList<Message>>(u"/api/v1/search?q="_s +
                                                     UrlEncoding::queryValue(trimmed));
    // A stale answer is dropped before setSearching, so the flag stays owned by the newest search.
    if (!self || generation != m_searchGeneration)
        co_return;
    if (answer)
        setSearchResults(std::move(answer).value());
    else
        fail(answer.error());
    // Clears the flag after both success and failure, but only for the newest search.
    setSearching(false);
}

// A blank code is rejected locally with a message and no request is made. The result is true once
// the invite is accepted, even if the joined server is missing from the reloaded list and so is
// not selected.
QCoro::Task<bool> AppState::joinWorkspace(QString code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty()) {
        setLastError(u"Enter an invite code."_s);
        co_return false;
    }
    QPointer<AppState> self(this);
    auto answer = co_await api().post<Server>(
        u"/api/v1/invites/"_s + segment(trimmed) + u"/accept"_s, QJsonObject());
    if (!self)
        co_return false;
    if (!answer) {
        fail(answer.error());
        co_return false;
    }
    const QString joinedId = answer.value().id;
    co_await loadServers();
    if (!self)
        co_return false;
    const auto it = std::find_if(m_servers.begin(), m_servers.end(),
                                 [&](const Server &s) { return s.id == joinedId; });
    if (it != m_servers.end())
        co_await selectServer(*it);
    co_return true;
}
