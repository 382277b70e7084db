/*
 * Wraps a LocalStore with the calls the state makes. open and erase manage the store's lifetime,
 * the seen methods save what arrived, and start reads it back on the next launch. A few key/value
 * entries tie the saved tables together: the last server id, the last channel for each server, and
 * which server the saved conversation list belongs to. Messages with a "pending-" id are never
 * written here.
 */
#include "state/LocalCopy.h"

#include "store/LocalStore.h"

#include <QDebug>

#include <algorithm>

namespace {

const QString kLastServer = QStringLiteral("server");
// The key includes the server id, so each server remembers its own last channel.
QString lastChannelKey(const QString &serverId)
{
    return QStringLiteral("channel:") + serverId;
}
// The workspace whose conversations are kept (one list at a time).
const QString kConversationsOf = QStringLiteral("conversations-of");

} // namespace

LocalCopy::LocalCopy(std::unique_ptr<LocalStore> store) : m_store(std::move(store)) {}

LocalCopy::~LocalCopy() = default;

std::unique_ptr<LocalCopy> LocalCopy::open(const QString &folder, const Session &session,
                                           qint64 maxBytes)
{
    // An empty folder means no copy at all, and the caller gets nullptr.
    if (folder.isEmpty())
        return nullptr;
    auto store = LocalStore::open(LocalStore::pathFor(folder, session.serverURL, session.userId),
                                  maxBytes > 0 ? maxBytes : LocalStore::kDefaultMaxBytes);
    if (!store) {
        qWarning().noquote() << "working without a local copy:" << store.error().message;
        return nullptr;
    }
    return std::unique_ptr<LocalCopy>(new LocalCopy(std::move(store).value()));
}

void LocalCopy::erase(std::unique_ptr<LocalCopy> copy)
{
    if (!copy)
        return;
    // The path is read before reset because the copy is gone afterwards. reset runs before erase,
    // so the store object no longer exists when its file is removed.
    const QString path = copy->m_store->path();
    copy.reset();
    LocalStore::erase(path);
}

// Each step needs the one before it: servers, then the last server, its detail, its conversations,
// the last channel, and its messages. The method returns early at the first missing step, leaving
// later fields empty.
LocalCopy::Start LocalCopy::start() const
{
    Start out;
    out.servers = m_store->servers();
    const auto lastServer = m_store->value(kLastServer);
    // If no saved server matches the stored id, or no id was stored, server stays empty and
    // nothing more is read.
    for (const Server &s : std::as_const(out.servers))
        if (lastServer && s.id == *lastServer)
            out.server = s;
    if (!out.server)
        return out;
    out.detail = m_store->serverDetail(out.server->id);
    if (!out.detail)
        return out;
    // Only one conversation list is kept, so it is used only when it was saved for this same
    // server.
    if (m_store->value(kConversationsOf) == out.server->id)
        out.conversations = m_store->conversations();
    const auto lastChannel = m_store->value(lastChannelKey(out.server->id));
    // The last channel must still appear in the saved detail's channel list. Otherwise no channel
    // or messages are returned.
    for (const Channel &c : std::as_const(out.detail->channels))
        if (lastChannel && c.id == *lastChannel)
            out.channel = c;
    if (out.channel)
        out.messages = m_store->channelMessages(out.channel->id);
    return out;
}

void LocalCopy::seenServers(const QList<Server> &servers)
{
    m_store->saveServers(servers);
}

void LocalCopy::seenServer(const QString &serverId, const ServerDetail &detail)
{
    m_store->saveServerDetail(serverId, detail);
    // Saving a server's detail also makes it the server that start picks next time.
    m_store->setValue(kLastServer, serverId);
}

void LocalCopy::seenConversations(const QString &serverId,
                                  const QList<DMConversation> &conversations)
{
    m_store->saveConversations(conversations);
    m_store->setValue(kConversationsOf, serverId);
}

void LocalCopy::openedChannel(const Channel &channel)
{
    m_store->markOpened(LocalStore::channelScope(channel.id));
    // The key uses channel.serverId, so opening a channel records it under its own server,
    // whichever server was saved last.
    m_store->setValue(lastChannelKey(channel.serverId), channel.id);
}

void LocalCopy::seenNewest(const QString &channelId, const QList<Message> &messages, bool complete)
{
    m_store->saveNewestMessages(channelId, messages, complete);
}

void LocalCopy::seenMessages(const QList<Message> &messages)
{
    const auto pending = [](const Message &m) {
        return m.id.startsWith(QLatin1String("pending-"));
    };
    // When no message is pending, the list is saved as given without building a filtered copy.
    if (std::none_of(messages.begin(), messages.end(), pending)) {
        m_store->saveMessages(messages);
        return;
    }
    QList<Message> stored;
    for (const Message &m : messages)
        if (!pending(m))
            stored.append(m);
    m_store->saveMessages(stored);
}

void LocalCopy::seenMessage(const Message &message)
{
    // Pending messages are skipped.
    if (!message.id.startsWith(QLatin1String("pending-")))
        m_store->saveMessage(message);
}

void LocalCopy::removedMessage(const QString &channelId, const QString &messageId)
{
    m_store->removeMessage(LocalStore::channelScope(channelId), messageId);
}

void LocalCopy::seenNewestDm(const QString &conversationId, const QList<DMMessage> &messages,
                             bool complete)
{
    // The conversation is marked opened before its newest messages are saved.
    m_store->markOpened(LocalStore::conversationScope(conversationId));
    m_store->saveNewestDmMessages(conversationId, messages, complete);
}
