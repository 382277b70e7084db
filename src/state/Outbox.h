#pragma once

#include "core/Wire.h"
#include "store/LocalStore.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What the user wrote that the server has not confirmed yet, in the order it
// was written: kept in the local copy when there is one, so that it is sent
// after a quit or a crash too, and in memory otherwise. Each message carries
// a nonce made here; the server echoes it and stores a resend under a nonce
// it already has only once, so sending an entry again is always safe.
class Outbox {
public:
    // Without a store nothing outlives the program.
    explicit Outbox(LocalStore *store);

    // A pending echo's id is "pending-" and its nonce.
    static QString nonceOf(const QString &echoId);
    static QString echoIdOf(const QString &nonce);

    struct ChannelMessage {
        Message echo;
        QJsonObject data; // the "message.send" event's, nonce included
    };
    struct DirectMessage {
        DMMessage echo;
        QJsonObject body; // the request's, nonce included
    };

    // A change to a message already sent: an edit, a deletion or a reaction
    // added or removed. `messageId` is an echo's id while the message itself
    // waits in the outbox; `before` is the row as it was shown, to put back
    // when the server refuses the change.
    struct Action {
        QString nonce;
        QString type; // the socket event: "message.edit", "message.delete", "reaction.add", ...
        QString messageId;
        QString content; // an edit's
        QString emoji;   // a reaction's
        Message before;
        friend bool operator==(const Action &, const Action &) = default;
    };

    // Adds an entry at the end (the nonce is the echo's). A copy that cannot
    // be written keeps the entry in memory, for this run only.
    void addMessage(const ChannelMessage &message);
    void addDirectMessage(const DirectMessage &message);
    void addAction(const Action &action);
    // The entry with the same nonce changes in place, keeping its turn.
    void replaceMessage(const ChannelMessage &message);
    void replaceAction(const Action &action);
    // Confirmed by the server, or discarded by the user.
    void remove(const QString &nonce);
    bool contains(const QString &nonce) const;

    // The entries of each kind, oldest first (with what an earlier run
    // kept); an entry that cannot be read is left out.
    QList<ChannelMessage> messages() const;
    QList<DirectMessage> directMessages() const;
    QList<Action> actions() const;
    // Every nonce, oldest first.
    QStringList order() const;

    static constexpr auto kMessage = "message";
    static constexpr auto kDirectMessage = "dm";
    static constexpr auto kAction = "action";

private:
    void add(OutboxEntry entry);
    void replace(const QString &nonce, QByteArray payload);

    LocalStore *m_store;
    QList<OutboxEntry> m_entries;
};
