#include "state/AppState.h"

#include "core/APIClient.h"
#include "core/AuthStore.h"
#include "core/WSClient.h"
#include "state/ChannelOrder.h"
#include "state/Clock.h"
#include "state/DBusNotifier.h"
#include "state/UrlEncoding.h"

#include <QPointer>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

AppState::AppState(AuthStore &auth, AppStateServices services, QObject *parent)
    : QObject(parent), m_auth(auth), m_services(std::move(services))
{
    if (m_services.clock) {
        m_clock = m_services.clock;
    } else {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
    if (m_services.notifier) {
        m_notifier = m_services.notifier;
    } else {
        auto notifier = std::make_unique<DBusNotifier>();
        m_notifier = notifier.get();
        m_ownNotifier = std::move(notifier);
    }

    // Both providers are asked before every connection attempt, so a renewed
    // token or a new session is picked up at the next reconnect.
    m_ws = new WSClient(
        [this]() -> std::optional<QString> {
            const auto s = session();
            return s ? std::optional(s->accessToken) : std::nullopt;
        },
        [this]() -> std::optional<QString> {
            const auto s = session();
            return s ? std::optional(s->serverURL) : std::nullopt;
        },
        this, m_clock);
    // Each event becomes its own main-thread job; it is dropped if the state
    // is gone by then (the context object ends the queued call).
    m_ws->onEvent = [this](const QString &type, const QJsonObject &data) {
        QMetaObject::invokeMethod(
            this, [this, type, data] { handle(type, data); }, Qt::QueuedConnection);
    };
}

AppState::~AppState()
{
    for (const auto &job : std::as_const(m_typingTimers))
        if (job)
            job->cancel();
}

APIClient &AppState::api() const
{
    return *m_auth.api();
}

std::optional<Session> AppState::session() const
{
    if (m_services.session)
        return m_services.session();
    return m_auth.session();
}

// ---- derived properties ----

bool AppState::isOwnerOrAdmin() const
{
    if (m_currentSummary && m_currentSummary->role) {
        if (*m_currentSummary->role == QLatin1String("owner") ||
            *m_currentSummary->role == QLatin1String("admin"))
            return true;
    }
    if (!m_currentSummary || !m_currentServer || !m_currentServer->server)
        return false;
    const auto s = session();
    return s && m_currentServer->server->ownerId == s->userId;
}

QString AppState::typingLabel() const
{
    if (m_typingUsers.isEmpty())
        return QString();
    const QString names = m_typingUsers.mid(0, 3).join(u", "_s);
    const QString verb = m_typingUsers.size() == 1 ? u" is"_s : u" are"_s;
    return names + verb + u" typing"_s + QChar(0x2026);
}

// ---- setters ----

namespace {

template <class T> bool assign(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

void AppState::setServers(QList<Server> servers)
{
    if (assign(m_servers, std::move(servers)))
        emit serversChanged();
}

void AppState::setCurrentSummary(std::optional<Server> summary)
{
    if (assign(m_currentSummary, std::move(summary)))
        emit currentSummaryChanged();
    const bool ownerOrAdmin = isOwnerOrAdmin();
    if (assign(m_ownerOrAdmin, ownerOrAdmin))
        emit isOwnerOrAdminChanged();
}

void AppState::setCurrentServer(std::optional<ServerDetail> detail)
{
    // ServerDetail has no equality of its own: every write notifies.
    m_currentServer = std::move(detail);
    emit currentServerChanged();
    const bool ownerOrAdmin = isOwnerOrAdmin();
    if (assign(m_ownerOrAdmin, ownerOrAdmin))
        emit isOwnerOrAdminChanged();
}

void AppState::setChannels(QList<Channel> channels)
{
    if (assign(m_channels, std::move(channels)))
        emit channelsChanged();
}

void AppState::setCurrentChannel(std::optional<Channel> channel)
{
    if (assign(m_currentChannel, std::move(channel)))
        emit currentChannelChanged();
}

void AppState::setMessages(QList<Message> messages)
{
    m_messages = std::move(messages);
    rebuildMessageIndex();
    emit messagesChanged();
}

void AppState::setConversations(QList<DMConversation> conversations)
{
    if (assign(m_conversations, std::move(conversations)))
        emit conversationsChanged();
}

void AppState::setActiveConversation(std::optional<DMConversation> conversation)
{
    if (assign(m_activeConversation, std::move(conversation)))
        emit activeConversationChanged();
}

void AppState::setDmMessages(QList<DMMessage> messages)
{
    if (assign(m_dmMessages, std::move(messages)))
        emit dmMessagesChanged();
}

void AppState::setThreadParent(std::optional<Message> parent)
{
    if (assign(m_threadParent, std::move(parent)))
        emit threadParentChanged();
}

void AppState::setThreadMessages(QList<Message> messages)
{
    if (assign(m_threadMessages, std::move(messages)))
        emit threadMessagesChanged();
}

void AppState::setGroups(QList<Group> groups)
{
    if (assign(m_groups, std::move(groups)))
        emit groupsChanged();
}

void AppState::setSearchResults(QList<Message> results)
{
    if (assign(m_searchResults, std::move(results)))
        emit searchResultsChanged();
}

void AppState::setSearching(bool searching)
{
    if (assign(m_isSearching, searching))
        emit isSearchingChanged();
}

void AppState::setLastError(std::optional<QString> error)
{
    // The same text again is a new failure to show.
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

void AppState::setActiveVoiceChannel(std::optional<Channel> channel)
{
    if (assign(m_activeVoiceChannel, std::move(channel)))
        emit activeVoiceChannelChanged();
}

void AppState::clearLastError()
{
    if (m_lastError)
        setLastError(std::nullopt);
}

void AppState::fail(const APIError &error)
{
    setLastError(error.message);
}

void AppState::rebuildMessageIndex()
{
    m_messageIds.clear();
    m_pendingEchoes = 0;
    m_messageIds.reserve(m_messages.size());
    for (const Message &m : std::as_const(m_messages))
        indexMessage(m, +1);
}

void AppState::indexMessage(const Message &message, int delta)
{
    int &count = m_messageIds[message.id];
    count += delta;
    if (count <= 0)
        m_messageIds.remove(message.id);
    if (message.id.startsWith(QLatin1String("pending-")))
        m_pendingEchoes += delta;
}

QString AppState::serverPath(const QString &suffix) const
{
    return u"/api/v1/servers/"_s + UrlEncoding::pathSegment(m_currentSummary->id) + suffix;
}

// ---- loading and navigation ----

QCoro::Task<> AppState::bootstrap()
{
    if (m_bootstrapped)
        co_return;
    m_bootstrapped = true;
    emit bootstrappedChanged();
    m_ws->start();
    co_await loadServers();
}

QCoro::Task<> AppState::loadServers()
{
    QPointer<AppState> self(this);
    auto answer = co_await api().get<QList<Server>>(u"/api/v1/servers"_s);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    setServers(std::move(answer).value());
    if (!m_currentSummary) {
        if (!m_servers.isEmpty())
            co_await selectServer(m_servers.first());
        co_return;
    }
    const QString id = m_currentSummary->id;
    const auto it = std::find_if(m_servers.begin(), m_servers.end(),
                                 [&](const Server &s) { return s.id == id; });
    if (it != m_servers.end())
        setCurrentSummary(*it); // fresh name, icon and role; no reload
}

QCoro::Task<> AppState::selectServer(Server server)
{
    QPointer<AppState> self(this);
    const std::optional<QString> previous =
        m_currentSummary ? std::optional(m_currentSummary->id) : std::nullopt;
    setCurrentSummary(server);

    auto answer = co_await api().get<ServerDetail>(u"/api/v1/servers/"_s +
                                                   UrlEncoding::pathSegment(server.id));
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    // A late answer for a workspace that is no longer selected is dropped.
    if (!m_currentSummary || m_currentSummary->id != server.id)
        co_return;

    ServerDetail detail = std::move(answer).value();
    QList<Channel> channels = detail.channels;
    setCurrentServer(std::move(detail));
    setChannels(std::move(channels));

    if (!previous || *previous != server.id) {
        setActiveConversation(std::nullopt);
        setDmMessages({});
        co_await loadConversations(server.id);
        if (!self)
            co_return;
    }

    if (m_currentChannel) {
        const QString open = m_currentChannel->id;
        if (std::none_of(m_channels.begin(), m_channels.end(),
                         [&](const Channel &c) { return c.id == open; }))
            setCurrentChannel(std::nullopt);
    }
    if (!m_currentChannel) {
        if (const auto first = defaultChannel(m_channels)) {
            co_await selectChannel(*first);
            if (!self)
                co_return;
        }
    }
    if (m_groups.isEmpty())
        co_await loadGroups();
}

QCoro::Task<> AppState::loadConversations(std::optional<QString> serverID)
{
    QPointer<AppState> self(this);
    QString path = u"/api/v1/dm"_s;
    if (serverID)
        path += u"?server_id="_s + UrlEncoding::queryValue(*serverID);
    auto answer = co_await api().get<QList<DMConversation>>(path);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    setConversations(std::move(answer).value());
}

QCoro::Task<> AppState::selectChannel(Channel channel)
{
    QPointer<AppState> self(this);
    setActiveConversation(std::nullopt);
    setCurrentChannel(channel);
    m_unread.insert(channel.id, 0);
    emit unreadChanged();
    m_mentionUnread.insert(channel.id, 0);
    emit mentionUnreadChanged();
    setThreadParent(std::nullopt);
    setThreadMessages({});

    auto answer = co_await api().get<QList<Message>>(
        u"/api/v1/channels/"_s + UrlEncoding::pathSegment(channel.id) + u"/messages"_s);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    QList<Message> history = std::move(answer).value();
    std::stable_sort(history.begin(), history.end(),
                     [](const Message &a, const Message &b) { return a.createdAt < b.createdAt; });
    setMessages(std::move(history));
    m_ws->send(u"channel.view"_s, {{u"channel_id"_s, channel.id}});
}

QCoro::Task<> AppState::loadGroups()
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    auto answer = co_await api().get<QList<Group>>(serverPath(u"/groups"_s));
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    setGroups(std::move(answer).value());
}

QCoro::Task<> AppState::openThread(Message parent)
{
    QPointer<AppState> self(this);
    setThreadParent(parent);
    auto answer = co_await api().get<QList<Message>>(
        u"/api/v1/messages/"_s + UrlEncoding::pathSegment(parent.id) + u"/thread"_s);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    setThreadMessages(std::move(answer).value());
}

QCoro::Task<> AppState::openDm(DMConversation conversation)
{
    QPointer<AppState> self(this);
    setActiveConversation(conversation);
    m_dmUnread.insert(conversation.id, 0);
    emit dmUnreadChanged();
    auto answer = co_await api().get<QList<DMMessage>>(
        u"/api/v1/dm/"_s + UrlEncoding::pathSegment(conversation.id) + u"/messages"_s);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    setDmMessages(std::move(answer).value());
    m_ws->send(u"dm.view"_s, {{u"conversation_id"_s, conversation.id}});
}

QCoro::Task<> AppState::openDm(QString userId)
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    const QJsonObject body{{u"user_id"_s, userId}, {u"server_id"_s, m_currentSummary->id}};
    auto answer = co_await api().post<DMConversation>(u"/api/v1/dm"_s, body);
    if (!self)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    const DMConversation conversation = std::move(answer).value();
    if (std::none_of(m_conversations.begin(), m_conversations.end(),
                     [&](const DMConversation &c) { return c.id == conversation.id; })) {
        m_conversations.append(conversation);
        emit conversationsChanged();
    }
    co_await openDm(conversation);
}

std::optional<QUrl> AppState::avatarURL(const std::optional<QString> &path) const
{
    if (!path || path->isEmpty())
        return std::nullopt;
    QUrl url;
    if (path->startsWith(QLatin1String("http"))) {
        url = QUrl(*path, QUrl::StrictMode);
    } else {
        const auto s = session();
        url = QUrl((s ? s->serverURL : QString()) + *path, QUrl::StrictMode);
    }
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> AppState::fileURL(const std::optional<QString> &path) const
{
    const std::optional<QUrl> address = avatarURL(path);
    if (!address)
        return std::nullopt;
    if (!address->path().contains(QLatin1String("/files/")))
        return address;
    const auto s = session();
    QUrlQuery query(*address);
    if (!s || query.hasQueryItem(u"token"_s))
        return address;
    QUrl url = *address;
    const QString existing = url.query(QUrl::FullyEncoded);
    const QString item = u"token="_s + QString::fromLatin1(QUrl::toPercentEncoding(s->accessToken));
    url.setQuery(existing.isEmpty() ? item : existing + QLatin1Char('&') + item, QUrl::StrictMode);
    if (!url.isValid())
        return address;
    return url;
}

// ---- test seams ----

void AppState::setContentsForTesting(QList<Channel> channels, std::optional<Channel> currentChannel,
                                     QList<Message> messages)
{
    setChannels(std::move(channels));
    setCurrentChannel(std::move(currentChannel));
    setMessages(std::move(messages));
}

void AppState::setThreadForTesting(std::optional<Message> parent, QList<Message> replies)
{
    setThreadParent(std::move(parent));
    setThreadMessages(std::move(replies));
}

void AppState::setConversationsForTesting(QList<DMConversation> conversations,
                                          std::optional<DMConversation> active,
                                          QList<DMMessage> messages)
{
    setConversations(std::move(conversations));
    setActiveConversation(std::move(active));
    setDmMessages(std::move(messages));
}

void AppState::setServerForTesting(std::optional<Server> summary,
                                   std::optional<ServerDetail> detail)
{
    setCurrentSummary(std::move(summary));
    if (detail) {
        QList<Channel> channels = detail->channels;
        setCurrentServer(std::move(detail));
        setChannels(std::move(channels));
    } else {
        setCurrentServer(std::nullopt);
    }
}
