/*
 * Holds the signed-in window's chat state and keeps it in step with the server and the socket. The
 * constructor fills in default clock and notifier when none are injected, opens the local copy for
 * an existing session, restores the outbox, and wires the socket so that each event runs later as
 * its own queued job. Setters notify only on a real change, through assign(). The message list is
 * changed only through helpers that emit row-level signals around the change and keep
 * m_messageIds, the per-id counts and the pending-echo count, in step with it.
 */
#include "state/AppState.h"
#include "state/LocalCopy.h"

#include "core/APIClient.h"
#include "core/AuthStore.h"
#include "core/Clock.h"
#include "core/WSClient.h"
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
    // An injected clock or notifier is only borrowed; one created here is owned through m_ownClock
    // or m_ownNotifier and lives as long as the state.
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
    // Needs both m_clock and m_notifier, so it must come after the two choices above.
    m_notifications = std::make_unique<NotificationThrottle>(*m_clock, *m_notifier, this);
    // Without a session at construction there is no local copy: m_copy stays null and
    // hasLocalCopy() is false.
    if (const auto s = session())
        m_copy = LocalCopy::open(m_services.localCopyFolder, *s, m_services.localCopyMaxBytes);
    restoreOutbox();
    // The session ends (signed out, or refused by the server): what this
    // account saw and wrote does not stay on the disk.
    connect(&m_auth, &AuthStore::sessionChanged, this, [this] {
        // Only a missing session erases the copy; a session that is replaced by another one keeps
        // it.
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
    // api() dereferences the session store's client, so that client must exist by now.
    m_voice = new VoiceService(api(), m_services.voice, this);
    // Each event becomes its own main-thread job; it is dropped if the state
    // is gone by then (the context object ends the queued call).
    connect(m_ws, &WSClient::isConnectedChanged, this, [this] {
        if (m_ws->isConnected()) {
            // Statuses from the previous connection are dropped, so that member lists arriving
            // after this connect are not overridden by them.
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
    // The type and data are copied into the job. Jobs queued on this object run in posting order,
    // so events are handled in the order they arrived.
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
    // Each pending echo timeout is cancelled so that none of them fires after this object is gone.
    for (const InFlight &sent : std::as_const(m_inFlight))
        sent.timeout->cancel();
}

APIClient &AppState::api() const
{
    return *m_auth.api();
}

std::optional<Session> AppState::session() const
{
    // A session provider from the services (tests) takes precedence over the store.
    if (m_services.session)
        return m_services.session();
    return m_auth.session();
}

// ---- derived properties ----

bool AppState::isOwnerOrAdmin() const
{
    // A role of "owner" or "admin" in the summary decides at once. Any other role, or none, falls
    // back to comparing the workspace's owner id with the session user, which needs both the
    // summary and the detail. Example: role "member", but ownerId equals the user's id, gives
    // true.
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
    // At most three names are shown. ["Ann","Bo","Cy","Di"] gives "Ann, Bo, Cy are typing…", and
    // ["Ann"] gives "Ann is typing…". The verb follows the full count, not the number of names
    // shown.
    const QString names = m_typingUsers.mid(0, 3).join(u", "_s);
    const QString verb = m_typingUsers.size() == 1 ? u" is"_s : u" are"_s;
    return names + verb + u" typing"_s + QChar(0x2026);
}

// ---- setters ----

namespace {

// Needs operator== on T. The value is moved in only when it differs, and the result tells the
// caller whether to emit.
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
    // Recomputed on every call, even when the summary was equal, because the result also depends
    // on the current server.
    const bool ownerOrAdmin = isOwnerOrAdmin();
    if (assign(m_ownerOrAdmin, ownerOrAdmin))
        emit isOwnerOrAdminChanged();
}

void AppState::setCurrentServer(std::optional<ServerDetail> detail)
{
    // ServerDetail has no equality of its own: every write notifies.
    m_currentServer = std::move(detail);
    // Statuses the socket announced since it connected override those in the fetched member list.
    // Example: the list says "offline", but a presence event earlier set "online", so the member
    // shows "online".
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
    // The index is rebuilt between the two reset signals, so listeners of messagesReset see ids
    // that match the new list.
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
    // The old row is taken out of the index before it is overwritten, so a replaced id's count
    // drops and the new id's count rises.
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
    // An empty page emits nothing.
    if (older.isEmpty())
        return;
    // The count is taken before `older` absorbs the current rows. Example: older [a,b] and current
    // [c] give [a,b,c] with count 2.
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
    // Both flags share one signal, which is emitted only if either of them changed.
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
    // Opening, closing or switching to another thread clears the loading and failure flags.
    // Setting the same thread again keeps them.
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
    // The state may be destroyed while the join is awaited; the guard then ends the coroutine
    // without touching any member.
    QPointer<AppState> self(this);
    const VoiceJoinOutcome outcome = co_await m_voice->join(channel.id);
    if (!self)
        co_return;
    // An outcome that is neither joined nor failed changes nothing.
    if (outcome.joined())
        setActiveVoiceChannel(std::move(channel));
    else if (outcome.failed())
        fail(outcome.error);
}

QCoro::Task<> AppState::leaveVoice()
{
    // The room is left at once; its disconnect finishes in the background.
    setActiveVoiceChannel(std::nullopt);
    // Nothing follows the await, so no guard is needed if the state goes away meanwhile.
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
    // The pending-echo count is recounted from scratch together with the id counts.
    m_pendingEchoes = 0;
    m_messageIds.reserve(m_messages.size());
    for (const Message &m : std::as_const(m_messages))
        indexMessage(m, +1);
}

void AppState::indexMessage(const Message &message, int delta)
{
    // operator[] creates a zero entry for a new id. Entries that reach zero or less are removed,
    // so the index holds only ids present in the list. Duplicates count up: an id inserted twice
    // holds 2, and one removal leaves 1.
    int &count = m_messageIds[message.id];
    count += delta;
    if (count <= 0)
        m_messageIds.remove(message.id);
    // Echoes are recognised by the "pending-" id prefix; delta adds or removes them from the
    // count.
    if (message.id.startsWith(QLatin1String("pending-")))
        m_pendingEchoes += delta;
}

QString AppState::serverPath(const QString &suffix) const
{
    // Dereferences m_currentSummary, so callers must have a current workspace. The id is encoded
    // as a single path segment.
    return u"/api/v1/servers/"_s + UrlEncoding::pathSegment(m_currentSummary->id) + suffix;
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
    // The summary is set first, so that the owner check in setCurrentServer sees it.
    setCurrentSummary(std::move(summary));
    if (detail) {
        // The channels are copied out before `detail` is moved into the current server.
        QList<Channel> channels = detail->channels;
        setCurrentServer(std::move(detail));
        setChannels(std::move(channels));
    } else {
        setCurrentServer(std::nullopt);
    }
}
