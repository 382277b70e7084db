// Realtime events: how each server event changes the state.

#include "state/AppState.h"
#include "state/LocalCopy.h"

#include "core/APIClient.h"
#include "core/Clock.h"
#include "core/Decode.h"
#include "state/NotificationThrottle.h"
#include "state/Outbox.h"
#include "state/UrlEncoding.h"
#include "text/HtmlToText.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

template <class T> std::optional<T> decodePayload(const QJsonObject &data)
{
    auto decoded = decode<T>(QJsonValue(data));
    if (!decoded)
        return std::nullopt; // malformed events are dropped without a trace
    return std::move(decoded).value();
}

bool isStructureEvent(const QString &type)
{
    static const QStringList kTypes = {
        QStringLiteral("category.created"), QStringLiteral("category.updated"),
        QStringLiteral("category.deleted"), QStringLiteral("channel.moved"),
        QStringLiteral("channel.deleted"),  QStringLiteral("channel.created")};
    return kTypes.contains(type);
}

// The nonce the server echoes with the user's own new message (absent from
// other people's messages and from servers that do not know it).
QString nonceIn(const QJsonObject &data)
{
    return data.value(QStringLiteral("nonce")).toString();
}

template <class List, class Pred> qsizetype indexWhere(const List &list, Pred pred)
{
    const auto it = std::find_if(list.begin(), list.end(), pred);
    return it == list.end() ? -1 : it - list.begin();
}

} // namespace

void AppState::handle(const QString &type, const QJsonObject &data)
{
    if (type == QLatin1String("message.new")) {
        if (const auto message = decodePayload<Message>(data)) {
            // Only what the user may read is kept on the disk.
            if (m_copy && isKnownChannel(message->channelId))
                m_copy->seenMessage(*message);
            appendMessage(*message, nonceIn(data));
        }
    } else if (type == QLatin1String("message.updated")) {
        const auto message = decodePayload<Message>(data);
        if (message && m_copy && isKnownChannel(message->channelId))
            m_copy->seenMessage(*message);
        if (message)
            settleEdit(*message);
        // Most edits are of messages not loaded here: the index answers at once.
        if (!message || !m_messageIds.contains(message->id))
            return;
        const qsizetype i = indexWhere(m_messages, [&](const Message &m) {
            return m.id == message->id && m.channelId == message->channelId;
        });
        if (i < 0)
            return;
        // A change still owed stays shown over the server's copy.
        if (const auto shown = withQueuedChanges(*message))
            replaceMessage(i, *shown);
        else
            removeMessageAt(i);
    } else if (type == QLatin1String("message.deleted")) {
        const auto event = decodePayload<MessageDeletedEvent>(data);
        if (!event)
            return;
        if (m_copy)
            m_copy->removedMessage(event->channelId, event->messageId);
        settleChange(QStringLiteral("message.delete"), event->messageId,
                     [](const QString &, const QString &) { return true; });
        // A deletion names the message's channel: one naming another changes nothing.
        const auto matches = [&](const Message &m) {
            return m.id == event->messageId && m.channelId == event->channelId;
        };
        if (m_messageIds.contains(event->messageId)) {
            for (qsizetype i = m_messages.size() - 1; i >= 0; --i)
                if (matches(m_messages.at(i)))
                    removeMessageAt(i);
        }
        if (m_threadMessages.removeIf(matches) > 0)
            emit threadMessagesChanged();
    } else if (type == QLatin1String("typing")) {
        if (const auto event = decodePayload<TypingEvent>(data))
            onTyping(*event);
    } else if (type == QLatin1String("dm.typing")) {
        onDmTyping(data);
    } else if (type == QLatin1String("presence")) {
        const auto event = decodePayload<PresenceEvent>(data);
        if (!event)
            return;
        m_presenceSinceConnect.insert(event->userId, event->status);
        if (!m_currentServer)
            return;
        auto &members = m_currentServer->members;
        const qsizetype i =
            indexWhere(members, [&](const Member &m) { return m.userId == event->userId; });
        if (i < 0)
            return;
        members[i].status = event->status;
        emit currentServerChanged();
    } else if (type == QLatin1String("voice.joined")) {
        if (const auto event = decodePayload<VoiceEvent>(data)) {
            m_voiceUsers[event->channelId].insert(event->userId);
            emit voiceUsersChanged();
        }
    } else if (type == QLatin1String("voice.left")) {
        const auto event = decodePayload<VoiceEvent>(data);
        if (!event)
            return;
        const auto it = m_voiceUsers.find(event->channelId);
        if (it != m_voiceUsers.end() && it->remove(event->userId))
            emit voiceUsersChanged();
    } else if (isStructureEvent(type)) {
        // A channel that was nobody's may be the user's now.
        m_foreignChannels.clear();
        scheduleReload();
    } else if (type == QLatin1String("thread.new")) {
        if (const auto reply = decodePayload<Message>(data))
            onThreadNew(*reply, nonceIn(data));
    } else if (type == QLatin1String("thread.updated")) {
        const auto reply = decodePayload<Message>(data);
        if (!reply)
            return;
        settleEdit(*reply);
        const qsizetype i = indexWhere(m_threadMessages, [&](const Message &m) {
            return m.id == reply->id && m.channelId == reply->channelId;
        });
        if (i < 0)
            return;
        if (const auto shown = withQueuedChanges(*reply))
            m_threadMessages[i] = *shown;
        else
            m_threadMessages.removeAt(i);
        emit threadMessagesChanged();
    } else if (type == QLatin1String("dm.new")) {
        if (const auto message = decodePayload<DMMessage>(data))
            onDmNew(*message, nonceIn(data));
    } else if (type == QLatin1String("dm.updated")) {
        const auto message = decodePayload<DMMessage>(data);
        if (!message || !m_activeConversation ||
            m_activeConversation->id != message->conversationId)
            return;
        const qsizetype i =
            indexWhere(m_dmMessages, [&](const DMMessage &m) { return m.id == message->id; });
        if (i < 0)
            return;
        m_dmMessages[i] = *message;
        emit dmMessagesChanged();
    } else if (type == QLatin1String("reaction.updated")) {
        const auto event = decodePayload<ReactionUpdatedEvent>(data);
        if (event)
            settleReactions(*event);
        if (!event || !m_messageIds.contains(event->messageId))
            return;
        const qsizetype i = indexWhere(m_messages, [&](const Message &m) {
            return m.id == event->messageId && m.channelId == event->channelId;
        });
        if (i < 0)
            return;
        Message changed = m_messages.at(i);
        changed.reactions = event->reactions;
        if (const auto shown = withQueuedChanges(changed))
            replaceMessage(i, *shown);
    } else if (type == QLatin1String("error")) {
        const auto event = decodePayload<ErrorEvent>(data);
        // The refusal of a change names it by its nonce: it is taken back.
        if (event && !refuseChange(nonceIn(data), event->code, event->message))
            setLastError(event->code + QStringLiteral(": ") + event->message);
    }
}

QString AppState::htmlToText(const QString &html)
{
    return ::htmlToText(html);
}

bool AppState::isOwnUser(const QString &userId) const
{
    const auto s = session();
    return s && s->userId == userId;
}

QString AppState::senderName(const Author &author) const
{
    if (author.displayName && !author.displayName->isEmpty())
        return *author.displayName;
    return author.username;
}

void AppState::appendMessage(const Message &message, const QString &nonce)
{
    const bool own = isOwnUser(message.author.id);
    const QString settled = own ? settleEcho(message, nonce) : QString();
    // A channel the user is not known to be in counts and notifies nothing
    // until one of the user's workspaces is found to have it.
    if (!isKnownChannel(message.channelId)) {
        awaitChannel(message);
        return;
    }
    if (m_currentChannel && m_currentChannel->id == message.channelId) {
        // The user's own message coming back replaces its pending echo in
        // place: the one with its nonce, or (from a server that echoes no
        // nonce) the first with its content.
        if (m_pendingEchoes > 0 && own) {
            const qsizetype i = indexWhere(m_messages, [&](const Message &m) {
                return nonce.isEmpty() ? m.id.startsWith(QLatin1String("pending-")) &&
                                             m.content == message.content
                                       : m.id == settled;
            });
            if (i >= 0) {
                forgetOutgoing(m_messages.at(i).id);
                // A message the history brought meanwhile is not shown twice.
                const auto shown = withQueuedChanges(message);
                if (m_messageIds.contains(message.id) || !shown)
                    removeMessageAt(i);
                else
                    replaceMessage(i, *shown);
                return;
            }
        }
        if (m_messageIds.contains(message.id))
            return;
        insertMessage(message);
        return;
    }

    ++m_unread[message.channelId];
    emit unreadChanged();
    const auto s = session();
    if (s &&
        message.content.contains(QStringLiteral("data-id=\"") + s->userId + QLatin1Char('"'))) {
        ++m_mentionUnread[message.channelId];
        emit mentionUnreadChanged();
    }
    if (s && s->userId == message.author.id)
        return;
    notify(message.channelId,
           senderName(message.author) + QStringLiteral(" in #") + channelName(message.channelId),
           htmlToText(message.content));
}

bool AppState::isKnownChannel(const QString &channelId) const
{
    const auto is = [&](const std::optional<Channel> &c) { return c && c->id == channelId; };
    return is(m_currentChannel) || is(m_activeVoiceChannel) ||
           std::any_of(m_channels.begin(), m_channels.end(),
                       [&](const Channel &c) { return c.id == channelId; }) ||
           m_otherChannels.contains(channelId);
}

QString AppState::channelName(const QString &channelId) const
{
    const auto channel = std::find_if(m_channels.begin(), m_channels.end(),
                                      [&](const Channel &c) { return c.id == channelId; });
    if (channel != m_channels.end())
        return channel->name;
    return m_otherChannels.value(channelId, QStringLiteral("channel"));
}

void AppState::awaitChannel(const Message &message)
{
    if (m_foreignChannels.contains(message.channelId) ||
        m_awaitingChannel.size() >= kMaxAwaitingConversation)
        return;
    m_awaitingChannel.append(message);
    if (!m_loadingOtherChannels)
        loadOtherChannels();
}

QCoro::Task<> AppState::loadOtherChannels()
{
    QPointer<AppState> self(this);
    m_loadingOtherChannels = true;
    // Messages that come while the workspaces are checked wait for the next
    // round, as direct messages of an unknown conversation do.
    while (!m_awaitingChannel.isEmpty()) {
        const QList<Message> waiting = std::exchange(m_awaitingChannel, {});
        auto servers = co_await api().get<QList<Server>>(QStringLiteral("/api/v1/servers"));
        if (!self)
            co_return;
        // A named list, not a conditional in the loop: GCC 12 mishandles
        // temporaries that live across a suspension.
        QList<Server> workspaces;
        if (servers)
            workspaces = std::move(servers).value();
        for (const Server &server : std::as_const(workspaces)) {
            auto detail = co_await api().get<ServerDetail>(QStringLiteral("/api/v1/servers/") +
                                                           UrlEncoding::pathSegment(server.id));
            if (!self)
                co_return;
            if (!detail)
                continue;
            for (const Channel &channel : detail.value().channels)
                m_otherChannels.insert(channel.id, channel.name);
        }
        for (const Message &message : waiting) {
            if (isKnownChannel(message.channelId))
                appendMessage(message);
            else if (m_foreignChannels.size() < kMaxForeignChannels)
                m_foreignChannels.insert(message.channelId);
        }
    }
    m_loadingOtherChannels = false;
}

void AppState::onThreadNew(const Message &reply, const QString &nonce)
{
    const bool own = isOwnUser(reply.author.id);
    const QString settled = own ? settleEcho(reply, nonce) : QString();
    if (!m_threadParent)
        return;
    const QString parentId = m_threadParent->id;
    if (!((reply.parentId && *reply.parentId == parentId) || reply.id == parentId) ||
        reply.channelId != m_threadParent->channelId)
        return;
    const auto isEcho = [&](const Message &m) {
        if (!own || !m.id.startsWith(QLatin1String("pending-")))
            return false;
        return nonce.isEmpty() ? m.content == reply.content : m.id == settled;
    };
    const qsizetype echo = indexWhere(m_threadMessages, isEcho);
    const qsizetype known =
        indexWhere(m_threadMessages, [&](const Message &m) { return m.id == reply.id; });
    if (echo >= 0)
        forgetOutgoing(m_threadMessages.at(echo).id);
    if (echo >= 0 && known >= 0) {
        m_threadMessages.removeAt(echo); // not shown twice
    } else if (echo >= 0 || known >= 0) {
        const qsizetype at = echo >= 0 ? echo : known;
        if (const auto shown = withQueuedChanges(reply))
            m_threadMessages[at] = *shown;
        else
            m_threadMessages.removeAt(at);
    } else {
        m_threadMessages.append(reply);
    }
    emit threadMessagesChanged();
}

void AppState::onDmNew(const DMMessage &message, const QString &nonce)
{
    const bool own = isOwnUser(message.author.id);
    const QString settled = own && !nonce.isEmpty() ? Outbox::echoIdOf(nonce) : QString();
    if (!settled.isEmpty())
        forgetOutgoingDm(settled);
    const qsizetype c = indexWhere(m_conversations, [&](const DMConversation &conversation) {
        return conversation.id == message.conversationId;
    });
    if (c < 0) {
        // Someone wrote to the user for the first time: the conversation is
        // new to this list, so it is fetched before the message is shown.
        awaitConversation(message);
        return;
    }
    m_conversations[c].lastMessage = message;
    emit conversationsChanged();
    if (m_activeConversation && m_activeConversation->id == message.conversationId) {
        // The user's own message may come back before the answer to its
        // request: it takes the place of its echo (the one with its nonce,
        // or from a server that echoes none the first with its content).
        const qsizetype echo =
            own ? indexWhere(m_dmMessages,
                             [&](const DMMessage &m) {
                                 if (!settled.isEmpty())
                                     return m.id == settled;
                                 return m.id.startsWith(QLatin1String("pending-")) &&
                                        !m_unsentDms.contains(m.id) && m.content == message.content;
                             })
                : -1;
        if (echo >= 0)
            forgetOutgoingDm(m_dmMessages.at(echo).id);
        if (std::any_of(m_dmMessages.begin(), m_dmMessages.end(),
                        [&](const DMMessage &m) { return m.id == message.id; })) {
            if (echo >= 0) {
                m_dmMessages.removeAt(echo);
                emit dmMessagesChanged();
            }
            return;
        }
        if (echo >= 0)
            m_dmMessages[echo] = message;
        else
            m_dmMessages.append(message);
        emit dmMessagesChanged();
        return;
    }
    ++m_dmUnread[message.conversationId];
    emit dmUnreadChanged();
    if (isOwnUser(message.author.id))
        return;
    notify(QStringLiteral("dm:") + message.conversationId,
           QStringLiteral("DM from ") + senderName(message.author), htmlToText(message.content));
}

void AppState::awaitConversation(const DMMessage &message)
{
    if (m_dmAwaitingConversation.size() >= kMaxAwaitingConversation)
        return;
    m_dmAwaitingConversation.append(message);
    if (!m_loadingNewConversations)
        loadNewConversations();
}

QCoro::Task<> AppState::loadNewConversations()
{
    QPointer<AppState> self(this);
    m_loadingNewConversations = true;
    // Messages that come while the list is on its way wait for the next round:
    // the answer may have been made before their conversation existed.
    while (!m_dmAwaitingConversation.isEmpty()) {
        const QList<DMMessage> waiting = std::exchange(m_dmAwaitingConversation, {});
        // A named value, not a conditional inside co_await: GCC 12 destroys
        // such a temporary twice.
        std::optional<QString> serverId;
        if (m_currentSummary)
            serverId = m_currentSummary->id;
        co_await loadConversations(serverId);
        if (!self)
            co_return;
        for (const DMMessage &message : waiting) {
            // Still unknown with a fresh list: not a conversation of this user.
            if (std::any_of(
                    m_conversations.begin(), m_conversations.end(),
                    [&](const DMConversation &c) { return c.id == message.conversationId; }))
                onDmNew(message);
        }
    }
    m_loadingNewConversations = false;
}

void AppState::onTyping(const TypingEvent &event)
{
    // Behind an open conversation the channel is hidden: its typing is not shown.
    if (!m_currentChannel || m_currentChannel->id != event.channelId || isDmActive())
        return;
    if (isOwnUser(event.userId))
        return;
    showTyping(event.username);
}

void AppState::onDmTyping(const QJsonObject &data)
{
    // Only the partner of the open conversation types in it.
    const QString conversationId = data.value(QStringLiteral("conversation_id")).toString();
    const QString userId = data.value(QStringLiteral("user_id")).toString();
    const QString name = data.value(QStringLiteral("username")).toString();
    if (!m_activeConversation || m_activeConversation->id != conversationId || name.isEmpty() ||
        m_activeConversation->user.id != userId || isOwnUser(userId))
        return;
    showTyping(name);
}

void AppState::showTyping(const QString &name)
{
    if (!m_typingUsers.contains(name)) {
        m_typingUsers.append(name);
        emit typingUsersChanged();
    }
    if (const auto previous = m_typingTimers.value(name))
        previous->cancel();
    QPointer<AppState> self(this);
    m_typingTimers.insert(name, m_clock->after(kTypingExpiry, this, [self, name] {
        if (self && self->m_typingUsers.removeAll(name) > 0)
            emit self->typingUsersChanged();
    }));
}

void AppState::notify(const QString &source, const QString &title, const QString &body)
{
    m_notifications->post(source, title, body);
}

void AppState::scheduleReload()
{
    // Its own job: the current summary is read when it runs, not now.
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::QueuedConnection);
}

QCoro::Task<> AppState::reload()
{
    if (m_currentSummary)
        co_await selectServer(*m_currentSummary);
}
