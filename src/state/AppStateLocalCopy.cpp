// The local copy: what the window shows before the network answers, and how
// the answer then changes it.

#include "state/AppState.h"
#include "state/HistoryMerge.h"
#include "state/LocalCopy.h"
#include "state/Outbox.h"
#include "state/QueuedChanges.h"
#include "store/LocalStore.h"

#include <QSet>

// The last workspace and channel as they were, before any network answer.
void AppState::showLocalCopy()
{
    if (!m_copy)
        return;
    LocalCopy::Start start = m_copy->start();
    if (!start.server || !start.detail)
        return;
    m_refreshFromCopy = true;
    setServers(std::move(start.servers));
    setCurrentSummary(start.server);
    QList<Channel> channels = start.detail->channels;
    setCurrentServer(std::move(start.detail));
    setChannels(std::move(channels));
    setConversations(std::move(start.conversations));
    if (start.channel) {
        m_channelFromCopy = start.channel->id;
        setCurrentChannel(start.channel);
        setHistoryPaging(false, false);
        applyQueuedChanges(start.messages);
        start.messages.append(outgoingEchoes(start.channel->id, std::nullopt));
        setMessages(std::move(start.messages));
    }
}

void AppState::eraseLocalCopy()
{
    // The outbox goes with the copy it is kept in.
    m_outbox = std::make_unique<Outbox>(nullptr);
    m_queued.clear();
    m_queuedDms.clear();
    m_changes->clear();
    LocalCopy::erase(std::move(m_copy));
}

qint64 AppState::localCopyBytes() const
{
    return m_copy ? m_copy->store().usedBytes() : 0;
}

qint64 AppState::localCopyLimit() const
{
    if (m_copy)
        return m_copy->store().maxBytes();
    return m_services.localCopyMaxBytes > 0 ? m_services.localCopyMaxBytes
                                            : LocalStore::kDefaultMaxBytes;
}

void AppState::setLocalCopyLimit(qint64 bytes)
{
    m_services.localCopyMaxBytes = bytes;
    if (!m_copy)
        return;
    m_copy->store().setMaxBytes(bytes);
    m_copy->store().flush(); // a smaller bound applies before the sheet shows the size
}

void AppState::clearLocalCopy()
{
    if (m_copy)
        m_copy->store().clearSeen();
}

// Row by row, so that the list keeps the reader's place: rows that went are
// removed, changed ones replaced, new ones inserted where they belong.
void AppState::reconcileMessages(const QList<Message> &target)
{
    if (!changesRowByRow(m_messages, target)) {
        setMessages(target);
        return;
    }
    QSet<QString> kept;
    for (const Message &m : target)
        kept.insert(m.id);
    for (qsizetype i = m_messages.size() - 1; i >= 0; --i)
        if (!kept.contains(m_messages.at(i).id))
            removeMessageAt(i);
    qsizetype row = 0;
    for (const Message &m : target) {
        if (row < m_messages.size() && m_messages.at(row).id == m.id) {
            if (!(m_messages.at(row) == m))
                replaceMessage(row, m);
        } else {
            insertMessageAt(row, m);
        }
        ++row;
    }
}
