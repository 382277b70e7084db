/*
 * Outbox keeps the outbox in m_entries, a list that mirrors the store's outbox table. The list is
 * loaded once at construction, and the store is written afterwards only through add, replace and
 * remove. Each entry carries its payload as compact JSON text, and the readers parse that text
 * back, one kind at a time, filtering m_entries by its kind constant.
 */
#include "state/Outbox.h"

#include "core/Decode.h"
#include "store/StoreRecords.h"

#include <QDebug>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// nonceOf strips this prefix, and echoIdOf puts it back.
const QString kPendingPrefix = u"pending-"_s;

// This text is what the store keeps as an entry's payload; parsed() reads it back.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Text that is not valid JSON, or not an object, gives an empty object. The later decode then
// fails, and the readers skip that entry.
QJsonObject parsed(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// Turns decode's result into an optional, dropping the error, so the readers only test for
// presence.
template <class T> std::optional<T> decoded(const QJsonValue &value)
{
    auto record = decode<T>(value);
    if (!record)
        return std::nullopt;
    return std::move(record).value();
}

// These keys are the ones actions() reads back. The nonce is left out because it travels as the
// entry's own field.
QJsonObject actionJson(const Outbox::Action &action)
{
    return {{u"type"_s, action.type},
            {u"message_id"_s, action.messageId},
            {u"content"_s, action.content},
            {u"emoji"_s, action.emoji},
            {u"before"_s, StoreRecords::toJson(action.before)}};
}

// Shared by addMessage and replaceMessage, so that a replaced payload has the same shape as the
// added one.
QByteArray messagePayload(const Outbox::ChannelMessage &message)
{
    return compact({{u"echo"_s, StoreRecords::toJson(message.echo)}, {u"data"_s, message.data}});
}

} // namespace

// The store returns the rows in seq order, so m_entries starts in writing order, with what earlier
// runs left.
Outbox::Outbox(LocalStore *store) : m_store(store)
{
    if (m_store)
        m_entries = m_store->outbox();
}

// For example, "pending-abc" gives "abc", while an id without the prefix, such as "m42", gives an
// empty string.
QString Outbox::nonceOf(const QString &echoId)
{
    return echoId.startsWith(kPendingPrefix) ? echoId.mid(kPendingPrefix.size()) : QString();
}

QString Outbox::echoIdOf(const QString &nonce)
{
    return kPendingPrefix + nonce;
}

void Outbox::addMessage(const ChannelMessage &message)
{
    // The fields are seq, nonce, kind, scope, payload and createdAt. seq stays 0 in memory because
    // addOutgoing does not write it.
    add({0, nonceOf(message.echo.id), QString::fromLatin1(kMessage),
         LocalStore::channelScope(message.echo.channelId), messagePayload(message),
         message.echo.createdAt});
}

void Outbox::addAction(const Action &action)
{
    // An action brings its own nonce; the scope and creation time come from the row as it was
    // shown.
    add({0, action.nonce, QString::fromLatin1(kAction),
         LocalStore::channelScope(action.before.channelId), compact(actionJson(action)),
         action.before.createdAt});
}

void Outbox::replaceMessage(const ChannelMessage &message)
{
    replace(nonceOf(message.echo.id), messagePayload(message));
}

void Outbox::replaceAction(const Action &action)
{
    replace(action.nonce, compact(actionJson(action)));
}

// An unknown nonce changes nothing, either in memory or on disk. Memory is updated first, so the
// new payload holds for this run even when the disk write fails.
void Outbox::replace(const QString &nonce, QByteArray payload)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const OutboxEntry &e) { return e.nonce == nonce; });
    if (it == m_entries.end())
        return;
    it->payload = std::move(payload);
    if (!m_store)
        return;
    // The payload has been moved into the entry, so the copy written to disk is read from
    // it->payload.
    if (auto written = m_store->replaceOutgoing(nonce, it->payload); !written)
        qWarning().noquote() << "a change to an unsent message is kept for this run only:"
                             << written.error().message;
}

void Outbox::addDirectMessage(const DirectMessage &message)
{
    add({0, nonceOf(message.echo.id), QString::fromLatin1(kDirectMessage),
         LocalStore::conversationScope(message.echo.conversationId),
         compact({{u"echo"_s, StoreRecords::toJson(message.echo)}, {u"body"_s, message.body}}),
         message.echo.createdAt});
}

// A nonce already present is ignored, which makes repeating an add harmless. When the store write
// fails, the entry is still appended, and it then lives in memory only.
void Outbox::add(OutboxEntry entry)
{
    if (contains(entry.nonce))
        return;
    if (m_store) {
        if (auto written = m_store->addOutgoing(entry); !written)
            qWarning().noquote() << "an unsent message is kept for this run only:"
                                 << written.error().message;
    }
    m_entries.append(std::move(entry));
}

// The store is touched only when the nonce was found in memory.
void Outbox::remove(const QString &nonce)
{
    const qsizetype removed =
        m_entries.removeIf([&](const OutboxEntry &e) { return e.nonce == nonce; });
    if (removed == 0 || !m_store)
        return;
    // Left on the disk, it is sent again at the next start: its nonce makes
    // that harmless.
    if (auto done = m_store->removeOutgoing(nonce); !done)
        qWarning().noquote() << "a confirmed message stays in the outbox:" << done.error().message;
}

bool Outbox::contains(const QString &nonce) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const OutboxEntry &e) { return e.nonce == nonce; });
}

// An entry is skipped when its echo cannot be decoded, or when the echo's id does not lead back to
// the entry's own nonce.
QList<Outbox::ChannelMessage> Outbox::messages() const
{
    QList<ChannelMessage> out;
    for (const OutboxEntry &entry : m_entries) {
        if (entry.kind != QLatin1String(kMessage))
            continue;
        const QJsonObject payload = parsed(entry.payload);
        const auto echo = decoded<Message>(payload.value(u"echo"_s));
        if (echo && nonceOf(echo->id) == entry.nonce)
            out.append({*echo, payload.value(u"data"_s).toObject()});
    }
    return out;
}

QList<Outbox::DirectMessage> Outbox::directMessages() const
{
    QList<DirectMessage> out;
    for (const OutboxEntry &entry : m_entries) {
        if (entry.kind != QLatin1String(kDirectMessage))
            continue;
        const QJsonObject payload = parsed(entry.payload);
        const auto echo = decoded<DMMessage>(payload.value(u"echo"_s));
        if (echo && nonceOf(echo->id) == entry.nonce)
            out.append({*echo, payload.value(u"body"_s).toObject()});
    }
    return out;
}

// An action needs a readable "before" row and a non-empty message_id. Missing text fields come
// back as empty strings.
QList<Outbox::Action> Outbox::actions() const
{
    QList<Action> out;
    for (const OutboxEntry &entry : m_entries) {
        if (entry.kind != QLatin1String(kAction))
            continue;
        const QJsonObject payload = parsed(entry.payload);
        const auto before = decoded<Message>(payload.value(u"before"_s));
        const QString messageId = payload.value(u"message_id"_s).toString();
        if (!before || messageId.isEmpty())
            continue;
        out.append({entry.nonce, payload.value(u"type"_s).toString(), messageId,
                    payload.value(u"content"_s).toString(), payload.value(u"emoji"_s).toString(),
                    *before});
    }
    return out;
}

// This includes entries that the kind readers would skip as unreadable.
QStringList Outbox::order() const
{
    QStringList out;
    for (const OutboxEntry &entry : m_entries)
        out.append(entry.nonce);
    return out;
}
