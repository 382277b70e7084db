// Edits, reactions and deletions of messages already sent. With the socket up
// they leave at once, as before; while it is down (or when it closed before
// the server answered) they show at once, wait in the outbox behind what was
// written before them and leave in the order made once it is back. The
// server's event confirms a change; its error, or its silence, takes the
// change back and says so.

#include "state/AppState.h"
#include "state/MessageChanges.h"
#include "state/Outbox.h"
#include "state/QueuedChanges.h"

#include "core/Clock.h"
#include "core/WSClient.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isEcho(const QString &id)
{
    return id.startsWith("pending-"_L1);
}

qsizetype indexOf(const QList<Message> &list, const QString &id)
{
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Message &m) { return m.id == id; });
    return it == list.end() ? -1 : it - list.begin();
}

// Where a message goes back in a list sorted by time.
qsizetype placeFor(const QList<Message> &list, const Message &message)
{
    // Echoes stay last.
    qsizetype at = list.size();
    while (at > 0 && isEcho(list.at(at - 1).id))
        --at;
    while (at > 0 && list.at(at - 1).createdAt > message.createdAt)
        --at;
    return at;
}

QString sentence(QString reason)
{
    reason = reason.trimmed();
    while (reason.endsWith(u'.'))
        reason.chop(1);
    return reason;
}

} // namespace

bool AppState::isOffline() const
{
    return m_socketLost && !m_ws->isConnected();
}

bool AppState::hasQueuedChange(const QString &messageId) const
{
    return std::any_of(m_changes->byNonce.cbegin(), m_changes->byNonce.cend(),
                       [&](const QueuedChange &c) { return c.action.messageId == messageId; });
}

bool AppState::editMessage(const Message &message, const QString &html)
{
    if (messageRefusal(html))
        return false;
    // Not on the server yet: it leaves with the new text.
    if (isEcho(message.id) && rewriteQueuedMessage(message.id, html))
        return true;
    queueChange(u"message.edit"_s, message, html, QString());
    return true;
}

void AppState::deleteMessage(const Message &message)
{
    // Not on the server yet: it is simply not sent.
    if (isEcho(message.id) && (m_queued.contains(message.id) || m_unsent.contains(message.id))) {
        discardMessage(message.id);
        return;
    }
    queueChange(u"message.delete"_s, message, QString(), QString());
}

void AppState::toggleReaction(const Message &message, const QString &emoji)
{
    const auto it = std::find_if(message.reactions.begin(), message.reactions.end(),
                                 [&](const Reaction &r) { return r.emoji == emoji; });
    const bool mine = it != message.reactions.end() && it->hasMine;
    queueChange(mine ? u"reaction.remove"_s : u"reaction.add"_s, message, QString(), emoji);
}

void AppState::queueChange(const QString &type, const Message &message, const QString &content,
                           const QString &emoji)
{
    // An echo that is no longer owed never gets an id to send a change for.
    if (isEcho(message.id) && !m_inFlight.contains(message.id) && !m_queued.contains(message.id) &&
        !m_unsent.contains(message.id))
        return;
    // The row as the user sees it is what a refusal puts back.
    Message before = message;
    if (const qsizetype i = indexOf(m_messages, message.id); i >= 0)
        before = m_messages.at(i);
    else if (const qsizetype t = indexOf(m_threadMessages, message.id); t >= 0)
        before = m_threadMessages.at(t);
    const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Outbox::Action action{nonce, type, message.id, content, emoji, before};
    m_outbox->addAction(action);
    m_changes->byNonce.insert(nonce, QueuedChange{action, false, false, nullptr});
    // The socket is down, or the message is still on its way: the change
    // waits, shown as made.
    if (!m_ws->isConnected() || isEcho(message.id)) {
        showChange(nonce);
        return;
    }
    sendChange(nonce);
}

bool AppState::rewriteQueuedMessage(const QString &echoId, const QString &html)
{
    Unsent *entry = m_queued.contains(echoId)   ? &m_queued[echoId]
                    : m_unsent.contains(echoId) ? &m_unsent[echoId]
                                                : nullptr;
    if (!entry)
        return false;
    entry->echo.content = html;
    entry->data.insert(u"content"_s, html);
    m_outbox->replaceMessage({entry->echo, entry->data});
    if (const qsizetype i = indexOf(m_messages, echoId); i >= 0)
        replaceMessage(i, entry->echo);
    if (const qsizetype t = indexOf(m_threadMessages, echoId); t >= 0) {
        m_threadMessages[t] = entry->echo;
        emit threadMessagesChanged();
    }
    return true;
}

QString AppState::owedContent(const QString &echoId) const
{
    if (const auto f = m_inFlight.constFind(echoId); f != m_inFlight.constEnd())
        return f->echo.content;
    if (const auto q = m_queued.constFind(echoId); q != m_queued.constEnd())
        return q->echo.content;
    if (const auto u = m_unsent.constFind(echoId); u != m_unsent.constEnd())
        return u->echo.content;
    return QString();
}

void AppState::sendChange(const QString &nonce)
{
    QueuedChange &change = m_changes->byNonce[nonce];
    const Outbox::Action &action = change.action;
    QJsonObject data{{u"message_id"_s, action.messageId}, {u"nonce"_s, nonce}};
    if (action.type == "message.edit"_L1)
        data.insert(u"content"_s, action.content);
    else if (!action.emoji.isEmpty())
        data.insert(u"emoji"_s, action.emoji);
    m_ws->send(action.type, data);
    change.inFlight = true;
    // A server that never answers does not keep the change shown for ever.
    change.timeout = m_clock->after(kEchoTimeout, this, [this, nonce] {
        const auto it = m_changes->byNonce.constFind(nonce);
        if (it != m_changes->byNonce.constEnd() && it->inFlight)
            refuseChange(nonce, QString(), tr("the server did not confirm it"));
    });
}

bool AppState::sendQueuedChange(const QString &nonce)
{
    const auto it = m_changes->byNonce.constFind(nonce);
    if (it == m_changes->byNonce.constEnd())
        return false;
    const QString target = it->action.messageId;
    if (!isEcho(target)) {
        if (!it->inFlight)
            sendChange(nonce);
        return true;
    }
    // Its message was discarded: there is nothing left to change.
    if (!m_inFlight.contains(target) && !m_queued.contains(target) && !m_unsent.contains(target)) {
        m_changes->byNonce.remove(nonce);
        m_outbox->remove(nonce);
    }
    return true;
}

QStringList AppState::changesInFlight() const
{
    QStringList out;
    for (auto it = m_changes->byNonce.cbegin(); it != m_changes->byNonce.cend(); ++it)
        if (it->inFlight)
            out.append(it.key());
    return out;
}

void AppState::requeueChanges(const QStringList &nonces)
{
    for (const QString &nonce : nonces) {
        const auto it = m_changes->byNonce.find(nonce);
        if (it == m_changes->byNonce.end() || !it->inFlight)
            continue;
        it->inFlight = false;
        if (it->timeout)
            it->timeout->cancel();
        // Not confirmed: from now on it shows as made, like one made off line.
        if (!it->shown)
            showChange(nonce);
    }
}

void AppState::showChange(const QString &nonce)
{
    QueuedChange &change = m_changes->byNonce[nonce];
    change.shown = true;
    const Outbox::Action action = change.action;
    if (const qsizetype i = indexOf(m_messages, action.messageId); i >= 0) {
        if (const auto changed = MessageChanges::applied(action, m_messages.at(i)))
            replaceMessage(i, *changed);
        else
            removeMessageAt(i);
    }
    if (const qsizetype t = indexOf(m_threadMessages, action.messageId); t >= 0) {
        if (const auto changed = MessageChanges::applied(action, m_threadMessages.at(t)))
            m_threadMessages[t] = *changed;
        else
            m_threadMessages.removeAt(t);
        emit threadMessagesChanged();
    }
}

void AppState::undoChange(const QString &nonce)
{
    const Outbox::Action action = m_changes->byNonce.take(nonce).action;
    const QString id = action.messageId;
    if (action.type == "message.delete"_L1) {
        const std::optional<Message> back = withQueuedChanges(action.before);
        if (!back)
            return;
        const bool threadReply = back->parentId && m_threadParent &&
                                 *back->parentId == m_threadParent->id &&
                                 back->channelId == m_threadParent->channelId;
        if (threadReply && indexOf(m_threadMessages, id) < 0) {
            m_threadMessages.insert(placeFor(m_threadMessages, *back), *back);
            emit threadMessagesChanged();
        }
        const bool inChannel = !back->parentId && m_currentChannel &&
                               m_currentChannel->id == back->channelId && !isDmActive();
        if (inChannel && !m_messageIds.contains(id))
            insertMessageAt(placeFor(m_messages, *back), *back);
        return;
    }
    if (const qsizetype i = indexOf(m_messages, id); i >= 0) {
        if (const auto row = withQueuedChanges(MessageChanges::undone(action, m_messages.at(i))))
            replaceMessage(i, *row);
        else
            removeMessageAt(i);
    }
    if (const qsizetype t = indexOf(m_threadMessages, id); t >= 0) {
        if (const auto row =
                withQueuedChanges(MessageChanges::undone(action, m_threadMessages.at(t))))
            m_threadMessages[t] = *row;
        else
            m_threadMessages.removeAt(t);
        emit threadMessagesChanged();
    }
}

void AppState::applyQueuedChanges(QList<Message> &messages) const
{
    QSet<QString> changed;
    for (const QueuedChange &change : std::as_const(m_changes->byNonce))
        if (change.shown)
            changed.insert(change.action.messageId);
    if (changed.isEmpty())
        return;
    QList<Message> out;
    out.reserve(messages.size());
    for (Message &message : messages) {
        if (!changed.contains(message.id))
            out.append(std::move(message));
        else if (auto shown = withQueuedChanges(std::move(message)))
            out.append(std::move(*shown));
    }
    messages = std::move(out);
}

std::optional<Message> AppState::withQueuedChanges(Message message) const
{
    if (m_changes->byNonce.isEmpty())
        return message;
    for (const QString &nonce : m_outbox->order()) {
        const auto it = m_changes->byNonce.constFind(nonce);
        if (it == m_changes->byNonce.constEnd() || !it->shown || it->action.messageId != message.id)
            continue;
        auto changed = MessageChanges::applied(it->action, std::move(message));
        if (!changed)
            return std::nullopt;
        message = std::move(*changed);
    }
    return message;
}

void AppState::settleChange(const QString &type, const QString &messageId,
                            const std::function<bool(const QString &, const QString &)> &confirms)
{
    // Answers come in the order the changes left: the oldest one it fits.
    for (const QString &nonce : m_outbox->order()) {
        const auto it = m_changes->byNonce.constFind(nonce);
        if (it == m_changes->byNonce.constEnd() || !it->inFlight || it->action.type != type ||
            it->action.messageId != messageId || !confirms(it->action.content, it->action.emoji))
            continue;
        if (it->timeout)
            it->timeout->cancel();
        m_changes->byNonce.remove(nonce);
        m_outbox->remove(nonce);
        return;
    }
}

void AppState::settleEdit(const Message &updated)
{
    for (const QString &nonce : m_outbox->order()) {
        const auto it = m_changes->byNonce.constFind(nonce);
        if (it == m_changes->byNonce.constEnd() || !it->inFlight ||
            it->action.type != "message.edit"_L1 || it->action.messageId != updated.id)
            continue;
        // The copy with this text, or one edited since the change was made:
        // a server may keep the text in a form of its own. A copy that is
        // neither (a new reply count) confirms nothing.
        if (updated.content != it->action.content &&
            (!updated.editedAt || updated.editedAt == it->action.before.editedAt))
            continue;
        if (it->timeout)
            it->timeout->cancel();
        m_changes->byNonce.remove(nonce);
        m_outbox->remove(nonce);
        return;
    }
}

void AppState::settleReactions(const ReactionUpdatedEvent &event)
{
    for (const QString &type : {u"reaction.add"_s, u"reaction.remove"_s}) {
        const bool mine = type == "reaction.add"_L1;
        settleChange(type, event.messageId, [&](const QString &, const QString &emoji) {
            const auto it = std::find_if(event.reactions.begin(), event.reactions.end(),
                                         [&](const Reaction &r) { return r.emoji == emoji; });
            return (it != event.reactions.end() && it->hasMine) == mine;
        });
    }
}

bool AppState::refuseChange(const QString &nonce, const QString &code, const QString &reason)
{
    const auto it = m_changes->byNonce.constFind(nonce);
    if (it == m_changes->byNonce.constEnd())
        return false;
    if (it->timeout)
        it->timeout->cancel();
    const Outbox::Action action = it->action;
    const bool shown = it->shown;
    m_outbox->remove(nonce);
    // A deletion of a message that is gone already did what it was for.
    if (action.type == "message.delete"_L1 && code == "not_found"_L1) {
        m_changes->byNonce.remove(nonce);
        return true;
    }
    if (shown)
        undoChange(nonce);
    else
        m_changes->byNonce.remove(nonce);
    const QString why = sentence(reason);
    QString text;
    if (action.type == "message.edit"_L1)
        text = shown ? tr("Your edit was not saved: %1. The message shows its earlier text again.")
                           .arg(why)
                     : tr("Your edit was not saved: %1.").arg(why);
    else if (action.type == "message.delete"_L1)
        text = shown ? tr("The message was not deleted: %1. It is shown again.").arg(why)
                     : tr("The message was not deleted: %1.").arg(why);
    else if (action.type == "reaction.add"_L1)
        text = tr("Your reaction %1 was not added: %2.").arg(action.emoji, why);
    else
        text = tr("Your reaction %1 was not taken back: %2.").arg(action.emoji, why);
    setLastError(text);
    return true;
}

void AppState::resolveChangeTargets(const QString &echoId, const Message &arrived,
                                    const QString &wantedContent)
{
    for (const QString &nonce : m_outbox->order()) {
        const auto it = m_changes->byNonce.find(nonce);
        if (it == m_changes->byNonce.end() || it->action.messageId != echoId)
            continue;
        it->action.messageId = arrived.id;
        it->action.before.id = arrived.id;
        m_outbox->replaceAction(it->action);
        if (m_ws->isConnected())
            sendChange(nonce);
    }
    // Its text was changed after a first try that reached the server: the
    // server keeps that try's text, so the newer one follows as an edit.
    if (!wantedContent.isNull() && wantedContent != arrived.content)
        queueChange(u"message.edit"_s, arrived, wantedContent, QString());
}
