#include "state/AppState.h"
#include "state/HistoryMerge.h"
#include "state/LocalCopy.h"

#include "core/APIClient.h"
#include "core/AuthStore.h"
#include "core/Clock.h"
#include "core/WSClient.h"
#include "state/ChannelOrder.h"
#include "state/DBusNotifier.h"
#include "state/NotificationThrottle.h"
#include "state/Outbox.h"
#include "state/QueuedChanges.h"
#include "state/UrlEncoding.h"

#include <QCoroSignal>

#include <QPointer>
#include <QSet>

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
    m_notifications = std::make_unique<NotificationThrottle>(*m_clock, *m_notifier, this);
    if (const auto s = session())
        m_copy = LocalCopy::open(m_services.localCopyFolder, *s, m_services.localCopyMaxBytes);
    restoreOutbox();
    // The session ends (signed out, or refused by the server): what this
    // account saw and wrote does not stay on the disk.
    connect(&m_auth, &AuthStore::sessionChanged, this, [this] {
        if (!m_auth.session())
            eraseLocalCopy();
    });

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
    m_voice = new VoiceService(api(), m_services.voice, this);
    // Each event becomes its own main-thread job; it is dropped if the state
    // is gone by then (the context object ends the queued call).
    connect(m_ws, &WSClient::isConnectedChanged, this, [this] {
        if (m_ws->isConnected()) {
            m_presenceSinceConnect.clear();
            sendQueued();
            return;
        }
        m_socketLost = true;
        // Queued behind the events that arrived before the close: an echo
        // (or a change's event) among them still settles its message.
        QMetaObject::invokeMethod(
            this,
            [this, ids = m_inFlight.keys(), changes = changesInFlight()] {
                requeueChanges(changes);
                failEchoes(ids);
            },
            Qt::QueuedConnection);
    });
    m_ws->onEvent = [this](const QString &type, const QJsonObject &data) {
        QMetaObject::invokeMethod(
            this, [this, type, data] { handle(type, data); }, Qt::QueuedConnection);
    };
}

AppState::~AppState()
{
    // Leave the voice room and stop capture before anything else goes.
    delete std::exchange(m_voice, nullptr);
    for (const auto &job : std::as_const(m_typingTimers))
        if (job)
            job->cancel();
    for (const InFlight &sent : std::as_const(m_inFlight))
        sent.timeout->cancel();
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

// The messages of a page older than the list's oldest (`boundary`), oldest
// first. A server that ignores paging answers the newest messages again:
// only messages not loaded yet and no newer than the boundary are older ones.
template <class Record, class Loaded>
QList<Record> olderPart(QList<Record> page, const Record &boundary, Loaded isLoaded)
{
    std::stable_sort(page.begin(), page.end(),
                     [](const Record &a, const Record &b) { return a.createdAt < b.createdAt; });
    QList<Record> older;
    for (Record &record : page)
        if (!isLoaded(record.id) && record.createdAt <= boundary.createdAt)
            older.append(std::move(record));
    return older;
}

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
    if (m_currentServer)
        for (Member &member : m_currentServer->members)
            if (const auto it = m_presenceSinceConnect.constFind(member.userId);
                it != m_presenceSinceConnect.constEnd())
                member.status = *it;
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
    emit messagesAboutToBeReset();
    m_messages = std::move(messages);
    rebuildMessageIndex();
    emit messagesReset();
    emit messagesChanged();
}

void AppState::insertMessage(const Message &message)
{
    insertMessageAt(m_messages.size(), message);
}

void AppState::insertMessageAt(qsizetype index, const Message &message)
{
    emit messageAboutToBeInserted(int(index));
    m_messages.insert(index, message);
    indexMessage(message, +1);
    emit messageInserted(int(index));
    emit messagesChanged();
}

void AppState::replaceMessage(qsizetype index, const Message &message)
{
    indexMessage(m_messages.at(index), -1);
    m_messages[index] = message;
    indexMessage(message, +1);
    emit messageReplaced(int(index));
    emit messagesChanged();
}

void AppState::removeMessageAt(qsizetype index)
{
    emit messageAboutToBeRemoved(int(index));
    indexMessage(m_messages.at(index), -1);
    m_messages.removeAt(index);
    emit messageRemoved(int(index));
    emit messagesChanged();
}

void AppState::prependMessages(QList<Message> older)
{
    if (older.isEmpty())
        return;
    const int count = int(older.size());
    emit messagesAboutToBePrepended(count);
    for (const Message &message : std::as_const(older))
        indexMessage(message, +1);
    older.append(std::move(m_messages));
    m_messages = std::move(older);
    emit messagesPrepended(count);
    emit messagesChanged();
}

void AppState::setHistoryPaging(bool complete, bool loading)
{
    if (complete == m_historyComplete && loading == m_loadingOlder)
        return;
    m_historyComplete = complete;
    m_loadingOlder = loading;
    emit historyPagingChanged();
}

void AppState::setDmHistoryPaging(bool complete, bool loading)
{
    if (complete == m_dmHistoryComplete && loading == m_loadingOlderDm)
        return;
    m_dmHistoryComplete = complete;
    m_loadingOlderDm = loading;
    emit dmHistoryPagingChanged();
}

void AppState::clearTyping()
{
    // Names typed in the previous channel or conversation do not belong here.
    for (const auto &job : std::as_const(m_typingTimers))
        if (job)
            job->cancel();
    m_typingTimers.clear();
    if (!m_typingUsers.isEmpty()) {
        m_typingUsers.clear();
        emit typingUsersChanged();
    }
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
    const bool otherThread =
        (parent ? parent->id : QString()) != (m_threadParent ? m_threadParent->id : QString());
    if (otherThread)
        setThreadLoading(false, false);
    if (assign(m_threadParent, std::move(parent)))
        emit threadParentChanged();
}

void AppState::setThreadLoading(bool loading, bool failed)
{
    if (loading == m_loadingThread && failed == m_threadLoadFailed)
        return;
    m_loadingThread = loading;
    m_threadLoadFailed = failed;
    emit threadLoadingChanged();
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

QCoro::Task<> AppState::joinVoice(Channel channel)
{
    QPointer<AppState> self(this);
    const VoiceJoinOutcome outcome = co_await m_voice->join(channel.id);
    if (!self)
        co_return;
    if (outcome.joined())
        setActiveVoiceChannel(std::move(channel));
    else if (outcome.failed())
        fail(outcome.error);
}

QCoro::Task<> AppState::leaveVoice()
{
    // The room is left at once; its disconnect finishes in the background.
    setActiveVoiceChannel(std::nullopt);
    co_await m_voice->leave();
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
    showLocalCopy();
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
        // The server could not be reached (a start while offline shows the
        // local copy): everything is loaded once the socket is connected.
        if (answer.error().isTransport()) {
            auto *once = new QObject(this);
            connect(m_ws, &WSClient::isConnectedChanged, once, [this, once] {
                if (!m_ws->isConnected())
                    return;
                QObject::disconnect(m_ws, nullptr, once, nullptr);
                once->deleteLater();
                loadServers();
            });
        }
        co_return;
    }
    setServers(std::move(answer).value());
    if (m_copy)
        m_copy->seenServers(m_servers);
    const auto it = std::find_if(m_servers.begin(), m_servers.end(), [&](const Server &s) {
        return m_currentSummary && s.id == m_currentSummary->id;
    });
    // The workspace shown from the local copy is loaded afresh (or, when the
    // user is no longer in it, the first one is).
    if (std::exchange(m_refreshFromCopy, false)) {
        if (it != m_servers.end())
            co_await selectServer(*it, true);
        else if (!m_servers.isEmpty())
            co_await selectServer(m_servers.first());
        co_return;
    }
    if (!m_currentSummary) {
        if (!m_servers.isEmpty())
            co_await selectServer(m_servers.first());
        co_return;
    }
    if (it != m_servers.end())
        setCurrentSummary(*it); // fresh name, icon and role; no reload
}

QCoro::Task<> AppState::selectServer(Server server, bool refreshCopy)
{
    QPointer<AppState> self(this);
    const std::optional<QString> previous =
        m_currentSummary ? std::optional(m_currentSummary->id) : std::nullopt;
    // What the local copy showed is loaded as if the workspace were new.
    const bool switched = !previous || *previous != server.id || refreshCopy;
    setCurrentSummary(server);
    // Another workspace's groups must never be offered here, not even until
    // this one's have loaded.
    if (switched)
        setGroups({});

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
    if (m_copy)
        m_copy->seenServer(server.id, detail);
    QList<Channel> channels = detail.channels;
    setCurrentServer(std::move(detail));
    setChannels(std::move(channels));

    if (switched) {
        setActiveConversation(std::nullopt);
        setDmMessages({});
        co_await loadConversations(server.id);
        if (!self)
            co_return;
    }

    if (m_currentChannel) {
        const QString open = m_currentChannel->id;
        const auto fresh = std::find_if(m_channels.begin(), m_channels.end(),
                                        [&](const Channel &c) { return c.id == open; });
        if (fresh == m_channels.end()) {
            setCurrentChannel(std::nullopt);
        } else if (refreshCopy && m_channelFromCopy == open) {
            co_await selectChannel(*fresh);
            if (!self)
                co_return;
        }
    }
    if (!m_currentChannel) {
        if (const auto first = defaultChannel(m_channels)) {
            co_await selectChannel(*first);
            if (!self)
                co_return;
        }
    }
    if (switched || m_groups.isEmpty())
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
    if (m_copy && serverID)
        m_copy->seenConversations(*serverID, m_conversations);
}

QCoro::Task<> AppState::selectChannel(Channel channel)
{
    QPointer<AppState> self(this);
    // Rows the local copy showed for this channel are brought up to date in
    // place; any other channel starts anew.
    const bool fromCopy = m_channelFromCopy == channel.id;
    m_channelFromCopy.clear();
    setActiveConversation(std::nullopt);
    setCurrentChannel(channel);
    if (m_copy)
        m_copy->openedChannel(channel);
    m_unread.insert(channel.id, 0);
    emit unreadChanged();
    m_mentionUnread.insert(channel.id, 0);
    emit mentionUnreadChanged();
    setThreadParent(std::nullopt);
    setThreadMessages({});
    clearTyping();
    ++m_historyGeneration;
    setHistoryPaging(false, false);

    auto answer = co_await api().get<QList<Message>>(
        u"/api/v1/channels/"_s + UrlEncoding::pathSegment(channel.id) + u"/messages"_s);
    if (!self)
        co_return;
    // The user opened another channel meanwhile: this history is not theirs.
    if (!m_currentChannel || m_currentChannel->id != channel.id)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    QList<Message> history = std::move(answer).value();
    std::stable_sort(history.begin(), history.end(),
                     [](const Message &a, const Message &b) { return a.createdAt < b.createdAt; });
    const bool complete = history.size() < kFirstHistoryAnswer;
    setHistoryPaging(complete, false);
    if (m_copy)
        m_copy->seenNewest(channel.id, history, complete);
    applyQueuedChanges(history);
    if (fromCopy) {
        reconcileMessages(mergedHistory(m_messages, history, complete));
        m_ws->send(u"channel.view"_s, {{u"channel_id"_s, channel.id}});
        co_return;
    }
    // Messages still owed stay visible until sent or discarded.
    history.append(outgoingEchoes(channel.id, std::nullopt));
    setMessages(std::move(history));
    m_ws->send(u"channel.view"_s, {{u"channel_id"_s, channel.id}});
}

QCoro::Task<> AppState::loadGroups()
{
    if (!m_currentSummary)
        co_return;
    QPointer<AppState> self(this);
    const QString serverId = m_currentSummary->id;
    auto answer = co_await api().get<QList<Group>>(serverPath(u"/groups"_s));
    // The groups of a workspace left meanwhile are not this one's.
    if (!self || !m_currentSummary || m_currentSummary->id != serverId)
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
    // Another thread's replies must not show under this one, not even until
    // this one's have loaded.
    if (!m_threadParent || m_threadParent->id != parent.id)
        setThreadMessages({});
    setThreadParent(parent);
    setThreadLoading(true, false);
    auto answer = co_await api().get<QList<Message>>(
        u"/api/v1/messages/"_s + UrlEncoding::pathSegment(parent.id) + u"/thread"_s);
    if (!self)
        co_return;
    // Another thread was opened, or this one closed, meanwhile.
    if (!m_threadParent || m_threadParent->id != parent.id)
        co_return;
    if (!answer) {
        setThreadLoading(false, true);
        fail(answer.error());
        co_return;
    }
    setThreadLoading(false, false);
    QList<Message> replies = std::move(answer).value();
    applyQueuedChanges(replies);
    replies.append(outgoingEchoes(parent.channelId, parent.id));
    setThreadMessages(std::move(replies));
}

QCoro::Task<bool> AppState::loadOlderMessages()
{
    QPointer<AppState> self(this);
    if (!m_currentChannel || isDmActive() || m_historyComplete || m_loadingOlder)
        co_return false;
    const QString channelId = m_currentChannel->id;
    const quint64 generation = m_historyGeneration;
    // Echoes sit at the end; the oldest message the server gave marks the page.
    const auto oldest = std::find_if(m_messages.cbegin(), m_messages.cend(), [](const Message &m) {
        return !m.id.startsWith(QLatin1String("pending-"));
    });
    if (oldest == m_messages.cend()) {
        setHistoryPaging(true, false);
        co_return true;
    }
    // Until the channel's first answer arrives the list still holds the
    // previous channel's messages: there is no boundary to page from yet.
    if (oldest->channelId != channelId)
        co_return false;
    const Message boundary = *oldest;
    setHistoryPaging(false, true);
    auto answer = co_await api().get<QList<Message>>(
        u"/api/v1/channels/"_s + UrlEncoding::pathSegment(channelId) + u"/messages?before="_s +
        UrlEncoding::queryValue(boundary.id) + u"&limit="_s + QString::number(kHistoryPage));
    if (!self)
        co_return false;
    // The user opened another channel (or this one again) meanwhile.
    if (generation != m_historyGeneration)
        co_return false;
    if (!answer) {
        setHistoryPaging(false, false);
        fail(answer.error());
        co_return false;
    }
    QList<Message> page = std::move(answer).value();
    const bool shortPage = page.size() < kHistoryPage;
    QList<Message> older = olderPart(
        std::move(page), boundary, [this](const QString &id) { return m_messageIds.contains(id); });
    const bool complete = shortPage || older.isEmpty();
    if (m_copy)
        m_copy->seenMessages(older);
    applyQueuedChanges(older);
    prependMessages(std::move(older));
    setHistoryPaging(complete, false);
    co_return true;
}

QCoro::Task<bool> AppState::loadOlderDmMessages()
{
    QPointer<AppState> self(this);
    // Until the conversation's first answer arrives there is no boundary.
    if (!m_activeConversation || !m_dmHistoryArrived || m_dmHistoryComplete || m_loadingOlderDm)
        co_return false;
    if (m_dmMessages.isEmpty()) {
        setDmHistoryPaging(true, false);
        co_return true;
    }
    const QString conversationId = m_activeConversation->id;
    const quint64 generation = m_dmGeneration;
    const DMMessage boundary = m_dmMessages.first();
    setDmHistoryPaging(false, true);
    auto answer = co_await api().get<QList<DMMessage>>(
        u"/api/v1/dm/"_s + UrlEncoding::pathSegment(conversationId) + u"/messages?before="_s +
        UrlEncoding::queryValue(boundary.id) + u"&limit="_s + QString::number(kHistoryPage));
    if (!self)
        co_return false;
    // The user opened another conversation (or this one again) or left it.
    if (generation != m_dmGeneration || !m_activeConversation ||
        m_activeConversation->id != conversationId)
        co_return false;
    if (!answer) {
        setDmHistoryPaging(false, false);
        fail(answer.error());
        co_return false;
    }
    QList<DMMessage> page = std::move(answer).value();
    const bool shortPage = page.size() < kHistoryPage;
    QSet<QString> loaded;
    for (const DMMessage &message : std::as_const(m_dmMessages))
        loaded.insert(message.id);
    QList<DMMessage> older = olderPart(std::move(page), boundary,
                                       [&](const QString &id) { return loaded.contains(id); });
    const bool complete = shortPage || older.isEmpty();
    if (!older.isEmpty()) {
        older.append(m_dmMessages);
        setDmMessages(std::move(older));
    }
    setDmHistoryPaging(complete, false);
    co_return true;
}

QCoro::Task<bool> AppState::revealMessage(Message message)
{
    QPointer<AppState> self(this);
    const QString target = message.parentId.value_or(message.id);
    if (!m_currentChannel || isDmActive() || m_currentChannel->id != message.channelId) {
        const auto channel =
            std::find_if(m_channels.cbegin(), m_channels.cend(),
                         [&](const Channel &c) { return c.id == message.channelId; });
        if (channel == m_channels.cend())
            co_return false;
        co_await selectChannel(*channel);
        if (!self || !m_currentChannel || m_currentChannel->id != message.channelId)
            co_return false;
    }
    const quint64 generation = m_historyGeneration;
    while (!m_messageIds.contains(target) && !m_historyComplete) {
        if (m_loadingOlder) {
            // A page asked for by scrolling is on its way: its answer counts too.
            co_await qCoro(this, &AppState::historyPagingChanged);
            if (!self || generation != m_historyGeneration)
                co_return false;
            continue;
        }
        const bool progressed = co_await loadOlderMessages();
        if (!self || generation != m_historyGeneration || !progressed)
            co_return false;
    }
    if (!m_messageIds.contains(target))
        co_return false;
    emit messageRevealRequested(target);
    co_return true;
}

void AppState::closeThread()
{
    setThreadParent(std::nullopt);
    setThreadMessages({});
}

QCoro::Task<> AppState::openDm(DMConversation conversation)
{
    QPointer<AppState> self(this);
    if (!m_activeConversation || m_activeConversation->id != conversation.id) {
        // The previous conversation's messages must not show under this one.
        setDmMessages({});
        clearTyping();
    }
    setActiveConversation(conversation);
    ++m_dmGeneration;
    m_dmHistoryArrived = false;
    setDmHistoryPaging(false, false);
    const quint64 generation = m_dmGeneration;
    m_dmUnread.insert(conversation.id, 0);
    emit dmUnreadChanged();
    auto answer = co_await api().get<QList<DMMessage>>(
        u"/api/v1/dm/"_s + UrlEncoding::pathSegment(conversation.id) + u"/messages"_s);
    if (!self)
        co_return;
    if (generation != m_dmGeneration || !m_activeConversation ||
        m_activeConversation->id != conversation.id)
        co_return;
    if (!answer) {
        fail(answer.error());
        co_return;
    }
    QList<DMMessage> history = std::move(answer).value();
    m_dmHistoryArrived = true;
    setDmHistoryPaging(history.size() < kFirstHistoryAnswer, false);
    if (m_copy)
        m_copy->seenNewestDm(conversation.id, history, history.size() < kFirstHistoryAnswer);
    // Messages still owed stay visible until sent or discarded.
    history.append(outgoingDmEchoes(conversation.id));
    setDmMessages(std::move(history));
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
