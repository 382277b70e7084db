// The outbox: what the user wrote that the server has not confirmed, kept
// across runs and sent once the socket is back.

#include "state/AppState.h"
#include "state/LocalCopy.h"
#include "state/Outbox.h"
#include "state/QueuedChanges.h"

#include "core/WSClient.h"

#include <QPointer>

// Rebuilds the in-memory queues from what the outbox kept. Each kept channel message and direct
// message goes back in as queued, waiting for the socket as if written off line, and sendQueued
// sends it later.
void AppState::restoreOutbox()
{
    // With no local copy, the outbox is given no store.
    m_outbox = std::make_unique<Outbox>(m_copy ? &m_copy->store() : nullptr);
    for (const Outbox::ChannelMessage &kept : m_outbox->messages())
        m_queued.insert(kept.echo.id, Unsent{kept.echo, kept.data});
    for (const Outbox::DirectMessage &kept : m_outbox->directMessages())
        m_queuedDms.insert(kept.echo.id, UnsentDm{kept.echo, kept.body});
    // Changes an earlier run could not send show as made until they are.
    m_changes = std::make_unique<QueuedChanges>();
    for (const Outbox::Action &kept : m_outbox->actions())
        m_changes->byNonce.insert(kept.nonce, QueuedChange{kept, true, false, nullptr});
}

void AppState::sendQueued()
{
    QList<QString> dms;
    // The outbox order is the order written, so everything sent here leaves in that order. A nonce
    // whose message is in flight or kept unsent falls to the last branch, where sendQueuedChange
    // finds no change under it and returns.
    for (const QString &nonce : m_outbox->order()) {
        const QString id = Outbox::echoIdOf(nonce);
        if (m_queued.contains(id)) {
            const Unsent queued = m_queued.take(id);
            sendAwaitingEcho(queued.echo, queued.data);
            showSending(id);
        } else if (m_queuedDms.contains(id)) {
            // Direct messages go by HTTP rather than the socket, and are posted afterwards, one at
            // a time.
            dms.append(id);
        } else {
            sendQueuedChange(nonce);
        }
    }
    if (!dms.isEmpty())
        postQueuedDms(std::move(dms));
}

QCoro::Task<> AppState::postQueuedDms(QList<QString> echoIds)
{
    // The coroutine resumes after each post, and the guard stops it if the state object was
    // destroyed meanwhile.
    QPointer<AppState> self(this);
    // One after the other, so that they arrive in the order written.
    for (const QString &id : echoIds) {
        // A message already retried or discarded is skipped. So is every one left once the socket
        // drops again: those stay queued for the next sendQueued.
        if (!m_queuedDms.contains(id) || !m_ws->isConnected())
            continue;
        const UnsentDm queued = m_queuedDms.take(id);
        emit unsentChanged(id);
        co_await postDm(queued.echo, queued.body);
        if (!self)
            co_return;
    }
}

// Gives the echoes of channel messages not yet confirmed, whether queued, unsent or in flight, for
// one channel and thread level, in the order written. A nullopt parent keeps only top-level ones.
QList<Message> AppState::outgoingEchoes(const QString &channelId,
                                        const std::optional<QString> &parentId) const
{
    QList<Message> out;
    for (const QString &nonce : m_outbox->order()) {
        const QString id = Outbox::echoIdOf(nonce);
        std::optional<Message> echo;
        if (const auto q = m_queued.constFind(id); q != m_queued.constEnd())
            echo = q->echo;
        else if (const auto u = m_unsent.constFind(id); u != m_unsent.constEnd())
            echo = u->echo;
        else if (const auto f = m_inFlight.constFind(id); f != m_inFlight.constEnd())
            echo = f->echo;
        if (echo && echo->channelId == channelId && echo->parentId == parentId)
            out.append(*echo);
    }
    return out;
}

QList<DMMessage> AppState::outgoingDmEchoes(const QString &conversationId) const
{
    QList<DMMessage> out;
    for (const QString &nonce : m_outbox->order()) {
        const QString id = Outbox::echoIdOf(nonce);
        std::optional<DMMessage> echo;
        if (const auto q = m_queuedDms.constFind(id); q != m_queuedDms.constEnd())
            echo = q->echo;
        else if (const auto u = m_unsentDms.constFind(id); u != m_unsentDms.constEnd())
            echo = u->echo;
        if (echo && echo->conversationId == conversationId)
            out.append(*echo);
    }
    return out;
}
