#pragma once

#include "core/Session.h"
#include "core/Wire.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class LocalStore;

// The state's side of the local copy: what to show before the network
// answers, and what the state saw, kept for the next start. Absent when the
// program runs without a copy (no folder, or the file could not be opened:
// the program then works as before, from the network alone).
class LocalCopy {
public:
    ~LocalCopy();

    // `maxBytes` 0: the store's default bound.
    static std::unique_ptr<LocalCopy> open(const QString &folder, const Session &session,
                                           qint64 maxBytes = 0);
    // Closes the copy and removes its file with the outbox (sign-out, a
    // rejected session).
    static void erase(std::unique_ptr<LocalCopy> copy);

    struct Start {
        QList<Server> servers;
        std::optional<Server> server;
        std::optional<ServerDetail> detail;
        std::optional<Channel> channel;
        QList<Message> messages;
        QList<DMConversation> conversations;
    };
    // The last workspace and channel as they were seen.
    Start start() const;

    void seenServers(const QList<Server> &servers);
    void seenServer(const QString &serverId, const ServerDetail &detail);
    void seenConversations(const QString &serverId, const QList<DMConversation> &conversations);
    void openedChannel(const Channel &channel);
    void seenNewest(const QString &channelId, const QList<Message> &messages, bool complete);
    void seenMessages(const QList<Message> &messages);
    void seenMessage(const Message &message);
    void removedMessage(const QString &channelId, const QString &messageId);
    void seenNewestDm(const QString &conversationId, const QList<DMMessage> &messages,
                      bool complete);

    LocalStore &store() { return *m_store; }

private:
    explicit LocalCopy(std::unique_ptr<LocalStore> store);
    std::unique_ptr<LocalStore> m_store;
};
