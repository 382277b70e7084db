// The user's own messages, edits, reactions and typing signals.

#include "state/AppState.h"

#include "core/APIClient.h"
#include "core/Clock.h"
#include "core/WSClient.h"
#include "state/Outbox.h"
#include "state/UrlEncoding.h"

#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Whether anything is to be sent: text that is not blank, or an attachment.
bool isEmptyMessage(const QString &plain, const std::optional<UploadedFile> &attachment)
{
    // Text of only spaces counts as blank and sends nothing, but with an attachment the message
    // still goes.
    return plain.trimmed().isEmpty() && !attachment;
}

// The body's content: "" for an attachment without text, else the HTML.
QJsonObject messageBody(const QString &html, const QString &plain,
                        const std::optional<UploadedFile> &attachment)
{
    QJsonObject body;
    // The plain text decides: when it is blank the HTML is left out, even if it is not empty.
    body.insert(u"content"_s, plain.trimmed().isEmpty() ? QString() : html);
    if (attachment) {
        body.insert(u"attachment_url"_s, attachment->url);
        body.insert(u"attachment_name"_s, attachment->filename);
        body.insert(u"attachment_type"_s, attachment->contentType);
    }
    return body;
}

// Gives the position of the first row with that id, or -1 when there is none.
qsizetype indexWhere(const QList<Message> &list, const QString &id)
{
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Message &m) { return m.id == id; });
    return it == list.end() ? -1 : it - list.begin();
}

} // namespace

Message AppState::pendingMessage(const QString &content, const QString &channelId,
                                 const std::optional<QString> &parentId,
                                 const std::optional<UploadedFile> &attachment) const
{
    const auto s = session();
    Message m;
    // The "pending-" prefix is how echoes are told apart from messages the server has given an id.
    m.id = u"pending-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m.channelId = channelId;
    // Without a session the echo has no author id and is credited to "You".
    m.author.id = s ? s->userId : QString();
    m.author.username = s ? s->username : u"You"_s;
    m.author.displayName = s ? s->displayName : std::nullopt;
    m.author.avatarUrl = s ? s->avatarUrl : std::nullopt;
    m.content = content;
    // Kept in UTC ISO form, so comparing the strings, as placeFor does, compares times.
    m.createdAt = m_clock->utcNow().toUTC().toString(Qt::ISODate);
    m.parentId = parentId;
    if (attachment)
        m.attachment = Attachment{attachment->url, attachment->filename, attachment->contentType};
    return m;
}

std::optional<QString> AppState::messageRefusal(const QString &content)
{
    // Counts the QString's size, HTML formatting included. With a limit of N, content of N
    // characters passes and N+1 is refused.
    if (content.size() <= kMaxMessageLength)
        return std::nullopt;
    // English digit grouping is used whatever the user's locale.
    const QLocale english(QLocale::English);
    return u"This message is too long to send: messages are limited to %1 characters, "
           u"formatting included, and this one has %2."_s.arg(english.toString(kMaxMessageLength),
                                                              english.toString(content.size()));
}

bool AppState::acceptsMessage(const QString &html, const QString &plain)
{
    // Checks what sendMessage would send: the HTML when the plain text is not blank, otherwise an
    // empty string, which is never refused.
    const auto refusal = messageRefusal(plain.trimmed().isEmpty() ? QString() : html);
    if (refusal)
        setLastError(*refusal);
    return !refusal;
}

void AppState::sendMessage(const QString &html, const QString &plain,
                           const std::optional<UploadedFile> &attachment)
{
    // With no channel open or nothing to send, the call does nothing and sets no error.
    if (!m_currentChannel || isEmptyMessage(plain, attachment))
        return;
    QJsonObject data = messageBody(html, plain, attachment);
    // The check is made on the content actually sent, so an attachment without text is never
    // refused.
    if (const auto refusal = messageRefusal(data.value(u"content"_s).toString())) {
        setLastError(*refusal);
        return;
    }
    data.insert(u"channel_id"_s, m_currentChannel->id);
    const Message echo = pendingMessage(html, m_currentChannel->id, std::nullopt, attachment);
    // The echo is shown before anything is sent, so the user sees it at once whether or not the
    // socket is up.
    insertMessage(echo);
    sendOrKeep(echo, data);
}

void AppState::sendOrKeep(const Message &echo, QJsonObject data)
{
    // The nonce is derived from the echo id, so settleEcho can map the server's event back to this
    // echo with echoIdOf.
    data.insert(u"nonce"_s, Outbox::nonceOf(echo.id));
    // Added to the outbox first, so the message is kept across runs whether it leaves now or
    // waits.
    m_outbox->addMessage({echo, data});
    // The socket drops a frame while it is down: the message waits in the
    // outbox, shown as not sent (to discard, or keep), until the socket is back.
    if (!m_ws->isConnected()) {
        m_queued.insert(echo.id, Unsent{echo, data});
        emit unsentChanged(echo.id);
        return;
    }
    sendAwaitingEcho(echo, data);
}

// Replacing the row with itself makes views redraw it in its new state. The thread list has only a
// whole-list signal.
void AppState::showSending(const QString &echoId)
{
    emit unsentChanged(echoId);
    const qsizetype i = indexWhere(m_messages, echoId);
    if (i >= 0)
        replaceMessage(i, m_messages.at(i));
    else if (indexWhere(m_threadMessages, echoId) >= 0)
        emit threadMessagesChanged();
}

void AppState::keepUnsent(const Message &echo, const QJsonObject &data)
{
    // Unsent means sent but never confirmed. The message stays in the outbox until the user
    // retries or discards it.
    m_unsent.insert(echo.id, Unsent{echo, data});
    emit unsentChanged(echo.id);
}

void AppState::sendAwaitingEcho(const Message &echo, const QJsonObject &data)
{
    m_ws->send(u"message.send"_s, data);
    const QString id = echo.id;
    // A message the server refused never comes back: after a while it is
    // offered to be sent again.
    auto timeout = m_clock->after(kEchoTimeout, this, [this, id] {
        const auto it = m_inFlight.constFind(id);
        // The entry is gone once the echo was confirmed or failed meanwhile; then nothing is left
        // to do.
        if (it == m_inFlight.constEnd())
            return;
        const InFlight sent = *it;
        m_inFlight.erase(it);
        keepUnsent(sent.echo, sent.data);
    });
    m_inFlight.insert(id, InFlight{echo, data, std::move(timeout)});
}

QString AppState::settleEcho(const Message &arrived, const QString &nonce)
{
    QString echoId;
    // With a nonce the match is exact. Without one, it is the first in-flight echo met in the
    // map's order with the same channel, thread and content. An empty result means nothing
    // matched.
    if (!nonce.isEmpty()) {
        echoId = Outbox::echoIdOf(nonce);
    } else {
        for (auto it = m_inFlight.cbegin(); it != m_inFlight.cend(); ++it) {
            const Message &echo = it->echo;
            if (echo.channelId == arrived.channelId && echo.parentId == arrived.parentId &&
                echo.content == arrived.content) {
                echoId = it.key();
                break;
            }
        }
    }
    if (!echoId.isEmpty()) {
        // This must run before forgetOutgoing, which removes the entry owedContent reads; it holds
        // the text the echo shows now.
        const QString wanted = owedContent(echoId);
        forgetOutgoing(echoId);
        resolveChangeTargets(echoId, arrived, wanted);
    }
    return echoId;
}

void AppState::forgetOutgoing(const QString &echoId)
{
    if (const auto it = m_inFlight.constFind(echoId); it != m_inFlight.constEnd()) {
        it->timeout->cancel();
        m_inFlight.erase(it);
    }
    // Using + rather than || makes both removes always run, so an id in both maps leaves both.
    const bool wasUnsent = m_unsent.remove(echoId) + m_queued.remove(echoId) > 0;
    if (wasUnsent)
        emit unsentChanged(echoId);
    // The message leaves the outbox even when it was only in flight.
    m_outbox->remove(Outbox::nonceOf(echoId));
}

void AppState::failEchoes(const QStringList &ids)
{
    // These are in-flight echoes whose frame the socket lost. They go to the queued map rather
    // than the unsent one, so they leave again by themselves on reconnect. Ids not in flight are
    // skipped.
    for (const QString &id : ids) {
        const auto it = m_inFlight.constFind(id);
        if (it == m_inFlight.constEnd())
            continue;
        const InFlight sent = *it;
        m_inFlight.erase(it);
        sent.timeout->cancel();
        m_queued.insert(id, Unsent{sent.echo, sent.data});
        emit unsentChanged(id);
    }
    // Reconnected before this job ran: what was owed leaves now.
    if (m_ws->isConnected())
        sendQueued();
}

void AppState::retryMessage(const QString &id)
{
    const QString messageId = id; // the caller's string may go with the row it came from
    // The same call serves both kinds, and direct messages are checked first.
    if (m_unsentDms.contains(messageId) || m_queuedDms.contains(messageId)) {
        retryDm(messageId);
        return;
    }
    const auto it = m_unsent.constFind(messageId);
    const auto queued = m_queued.constFind(messageId);
    if (it == m_unsent.constEnd() && queued == m_queued.constEnd())
        return;
    // When an id is in both maps, the unsent entry wins; both are cleared next.
    const Unsent unsent = it != m_unsent.constEnd() ? *it : *queued;
    m_unsent.remove(messageId);
    m_queued.remove(messageId);
    // Still off line: it leaves with the rest once the socket is back.
    if (!m_ws->isConnected()) {
        m_queued.insert(messageId, unsent);
        return;
    }
    sendAwaitingEcho(unsent.echo, unsent.data);
    // Signalled after sending, so the row redraws as in flight.
    showSending(messageId);
}

void AppState::discardMessage(const QString &id)
{
    const QString messageId = id; // the caller's string may go with the row it came from
    if (m_unsentDms.contains(messageId) || m_queuedDms.contains(messageId)) {
        discardDm(messageId);
        return;
    }
    if (!m_unsent.contains(messageId) && !m_queued.contains(messageId))
        return;
    // Drops the message from the outbox and the maps, then removes its row from the channel and
    // thread lists.
    forgetOutgoing(messageId);
    const qsizetype i = indexWhere(m_messages, messageId);
    if (i >= 0)
        removeMessageAt(i);
    if (m_threadMessages.removeIf([&](const Message &m) { return m.id == messageId; }) > 0)
        emit threadMessagesChanged();
}

// The parameters are taken by value so that they live across the coroutine's suspension.
QCoro::Task<> AppState::sendDm(QString html, QString plain, std::optional<UploadedFile> attachment)
{
    if (!m_activeConversation || isEmptyMessage(plain, attachment))
        co_return;
    QJsonObject body = messageBody(html, plain, attachment);
    if (const auto refusal = messageRefusal(body.value(u"content"_s).toString())) {
        setLastError(*refusal);
        co_return;
    }
    // Shown at once, faded, so that nothing typed is lost if the send fails.
    const Message echo = pendingMessage(html, QString(), std::nullopt, attachment);
    // pendingMessage is given no channel; the fields a direct message needs are copied over.
    DMMessage dm;
    dm.id = echo.id;
    dm.conversationId = m_activeConversation->id;
    dm.author = echo.author;
    dm.content = echo.content;
    dm.createdAt = echo.createdAt;
    dm.attachment = echo.attachment;
    body.insert(u"nonce"_s, Outbox::nonceOf(dm.id));
    // Kept in the outbox before the post, so it survives the app closing while the request is out.
    m_outbox->addDirectMessage({dm, body});
    m_dmMessages.append(dm);
    emit dmMessagesChanged();
    co_await postDm(dm, body);
}

QCoro::Task<> AppState::postDm(DMMessage echo, QJsonObject body)
{
    QPointer<AppState> self(this);
    auto answer = co_await api().post<DMMessage>(
        u"/api/v1/dm/"_s + UrlEncoding::pathSegment(echo.conversationId) + u"/messages"_s, body);
    if (!self)
        co_return;
    // Discarded, or confirmed by its event, meanwhile.
    if (!m_outbox->contains(Outbox::nonceOf(echo.id)))
        co_return;
    if (!answer) {
        // Off line: it waits for the connection like a message written then.
        if (answer.error().isTransport() && !m_ws->isConnected()) {
            m_queuedDms.insert(echo.id, UnsentDm{echo, body});
            emit unsentChanged(echo.id);
            co_return;
        }
        fail(answer.error());
        m_unsentDms.insert(echo.id, UnsentDm{echo, body});
        emit unsentChanged(echo.id);
        co_return;
    }
    forgetOutgoingDm(echo.id);
    const DMMessage sent = std::move(answer).value();
    // The echo shows only while its conversation is open; the event for the
    // same message may have come first (and replaced it).
    const auto it = std::find_if(m_dmMessages.begin(), m_dmMessages.end(),
                                 [&](const DMMessage &m) { return m.id == echo.id; });
    if (it == m_dmMessages.end())
        co_return;
    // If the server's copy is already listed because its event came first, the echo is dropped to
    // avoid a duplicate. Otherwise the echo is replaced by the copy.
    if (std::any_of(m_dmMessages.begin(), m_dmMessages.end(),
                    [&](const DMMessage &m) { return m.id == sent.id; }))
        m_dmMessages.erase(it);
    else
        *it = sent;
    emit dmMessagesChanged();
}

void AppState::retryDm(const QString &id)
{
    const auto it = m_unsentDms.constFind(id);
    const auto queued = m_queuedDms.constFind(id);
    if (it == m_unsentDms.constEnd() && queued == m_queuedDms.constEnd())
        return;
    const UnsentDm unsent = it != m_unsentDms.constEnd() ? *it : *queued;
    m_unsentDms.remove(id);
    m_queuedDms.remove(id);
    emit unsentChanged(id); // the row redraws as sending
    // The returned task is not awaited.
    postDm(unsent.echo, unsent.body);
}

void AppState::forgetOutgoingDm(const QString &echoId)
{
    // Using + makes both removes always run.
    if (m_unsentDms.remove(echoId) + m_queuedDms.remove(echoId) > 0)
        emit unsentChanged(echoId);
    m_outbox->remove(Outbox::nonceOf(echoId));
}

void AppState::discardDm(const QString &id)
{
    if (!m_unsentDms.contains(id) && !m_queuedDms.contains(id))
        return;
    forgetOutgoingDm(id);
    if (m_dmMessages.removeIf([&](const DMMessage &m) { return m.id == id; }) > 0)
        emit dmMessagesChanged();
}

QCoro::Task<> AppState::sendThreadReply(QString html, QString plain)
{
    // Replies take no attachment, so blank text sends nothing.
    if (!m_currentChannel || !m_threadParent || plain.trimmed().isEmpty())
        co_return;
    // The text is not blank here, so the HTML itself is what gets sent and checked.
    if (const auto refusal = messageRefusal(html)) {
        setLastError(*refusal);
        co_return;
    }
    const QString channelId = m_currentChannel->id;
    const QString parentId = m_threadParent->id;
    const Message echo = pendingMessage(html, channelId, parentId, std::nullopt);
    // Replies go only to the thread list, not the channel's message list.
    sendOrKeep(echo,
               {{u"channel_id"_s, channelId}, {u"content"_s, html}, {u"parent_id"_s, parentId}});
    m_threadMessages.append(echo);
    emit threadMessagesChanged();
}

void AppState::sendTyping()
{
    const auto now = m_clock->steadyNow();
    // Calls at most one per kTypingThrottle go out, shared by channel and direct message. One
    // exactly kTypingThrottle after the last is still dropped (<=). An open conversation takes
    // precedence over the channel.
    if (m_lastTypingSent && now - *m_lastTypingSent <= kTypingThrottle)
        return;
    m_lastTypingSent = now;
    if (m_activeConversation)
        m_ws->send(u"dm.typing.start"_s, {{u"conversation_id"_s, m_activeConversation->id}});
    else if (m_currentChannel)
        m_ws->send(u"typing.start"_s, {{u"channel_id"_s, m_currentChannel->id}});
}

void AppState::sendThreadTyping()
{
    // Thread typing keeps its own timestamp, so it and the main composer do not throttle each
    // other. It is sent for the parent message's channel.
    if (!m_threadParent)
        return;
    const auto now = m_clock->steadyNow();
    if (m_lastThreadTypingSent && now - *m_lastThreadTypingSent <= kTypingThrottle)
        return;
    m_lastThreadTypingSent = now;
    m_ws->send(u"typing.start"_s, {{u"channel_id"_s, m_threadParent->channelId}});
}

void AppState::sendPresence(const QString &status)
{
    m_ws->send(u"presence.update"_s, {{u"status"_s, status}});
}
