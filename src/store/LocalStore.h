#pragma once

#include "core/Result.h"
#include "core/Wire.h"
#include "store/StoreSchema.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class StoreWriter;
struct MessageBatch;

// Something the user sent that the server has not yet confirmed: a message,
// reply or direct message, an edit, a deletion or a reaction. `payload` is
// the socket event's data (or the request's body) as JSON text.
struct OutboxEntry {
    qint64 seq = 0; // order of writing
    QString nonce;
    QString kind;
    QString scope;
    QByteArray payload;
    QString createdAt;
    friend bool operator==(const OutboxEntry &, const OutboxEntry &) = default;
};

// The local copy of one account: what the user has seen (workspaces, their
// channels and members, conversations, the newest messages of each channel
// and conversation opened) and the outbox. Reads are synchronous (the start
// shows them before the network answers); writes of what was seen go to a
// writer thread in batches; the outbox is written at once, so that a message
// survives a crash right after it was sent.
class LocalStore {
public:
    static constexpr qint64 kDefaultMaxBytes = 200LL * 1024 * 1024;
    static constexpr int kNewestKept = 500;

    ~LocalStore();
    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

    // Opens (creating it readable by the user alone) and upgrades the file.
    static Result<std::unique_ptr<LocalStore>, StoreError> open(const QString &path,
                                                                qint64 maxBytes = kDefaultMaxBytes);
    // Where an account's copy lives under `folder`: the file name is derived
    // from the server and user, never made of them.
    static QString pathFor(const QString &folder, const QString &serverURL, const QString &userId);
    // Removes the file with its journal; true when nothing is left.
    static bool erase(const QString &path);

    static QString channelScope(const QString &channelId);
    static QString conversationScope(const QString &conversationId);

    const QString &path() const { return m_path; }
    void setMaxBytes(qint64 maxBytes);
    qint64 maxBytes() const;

    // --- what was seen ---
    QList<Server> servers() const;
    std::optional<ServerDetail> serverDetail(const QString &serverId) const;
    QList<DMConversation> conversations() const;
    // The newest `limit` messages, oldest first.
    QList<Message> channelMessages(const QString &channelId, int limit = kNewestKept) const;
    QList<DMMessage> conversationMessages(const QString &conversationId,
                                          int limit = kNewestKept) const;
    std::optional<QString> value(const QString &key) const;

    void saveServers(const QList<Server> &servers);
    void saveServerDetail(const QString &serverId, const ServerDetail &detail);
    void saveConversations(const QList<DMConversation> &conversations);
    // The server's newest page: what the copy held from the page's oldest
    // message on is replaced (deleted messages go); `complete` means the page
    // is the whole history, so nothing older is kept either.
    void saveNewestMessages(const QString &channelId, const QList<Message> &messages,
                            bool complete);
    void saveNewestDmMessages(const QString &conversationId, const QList<DMMessage> &messages,
                              bool complete);
    // Older pages as they were read, and single messages as they arrive or change.
    void saveMessages(const QList<Message> &messages);
    void saveMessage(const Message &message);
    void saveDmMessages(const QList<DMMessage> &messages);
    void removeMessage(const QString &scope, const QString &messageId);
    // Marks a channel or conversation as just opened (the bound drops the
    // least recently opened first).
    void markOpened(const QString &scope);
    void setValue(const QString &key, const QString &value);
    // Drops everything seen (not the outbox).
    void clearSeen();

    // --- the outbox ---
    Result<void, StoreError> addOutgoing(const OutboxEntry &entry);
    Result<void, StoreError> removeOutgoing(const QString &nonce);
    // The entry keeps its place in the order; only what it carries changes.
    Result<void, StoreError> replaceOutgoing(const QString &nonce, const QByteArray &payload);
    QList<OutboxEntry> outbox() const;

    // Returns once every queued write is on disk (tests, sign-out, quit).
    void flush();
    // Bytes the file's live pages take.
    qint64 usedBytes() const;

private:
    LocalStore(QString path, QString connection, qint64 maxBytes);
    void post(std::function<void(class QSqlDatabase &)> job);

    // Single messages as they arrive join one open batch, written as one job:
    // an event then costs the main thread an append, not a job of its own.
    // Any other job closes the batch, so that writes keep their order.
    std::shared_ptr<MessageBatch> m_openBatch;

    QString m_path;
    QString m_connection;
    std::shared_ptr<std::atomic<qint64>> m_maxBytes;
    std::unique_ptr<StoreWriter> m_writer;
};
