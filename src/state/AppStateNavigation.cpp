#include "state/AppState.h"
#include "state/HistoryMerge.h"
#include "state/LocalCopy.h"

#include "core/APIClient.h"
#include "core/WSClient.h"
#include "state/ChannelOrder.h"
#include "state/QueuedChanges.h"
#include "state/UrlEncoding.h"

#include <QCoroSignal>

#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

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

} // namespace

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
