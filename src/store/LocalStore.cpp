#include "store/LocalStore.h"

#include "core/Decode.h"
#include "store/StoreRecords.h"
#include "store/StoreWriter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// Owner read and write only; used for the copy's file.
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// false keeps this from opening the connection; it only looks up the one registered under that
// name.
QSqlDatabase connectionNamed(const QString &name)
{
    return QSqlDatabase::database(name, false);
}

// Creates the file (and its folder) readable by the user alone before SQLite
// opens it; SQLite gives its journal files the same mode.
Result<void, StoreError> prepareFile(const QString &path)
{
    // A new folder gets the owner-only mode, with execute so that it can be entered. An existing
    // folder's mode is left as it is, while an existing file has its mode tightened.
    const QFileInfo info(path);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral(".")))
            return StoreError{QStringLiteral("The folder %1 cannot be made.").arg(folder.path())};
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }
    QFile file(path);
    if (!file.exists()) {
        // NewOnly makes the open fail if the file appeared between the exists() check and here.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
            return StoreError{QStringLiteral("The local copy %1 cannot be made: %2")
                                  .arg(path, file.errorString())};
        file.close();
    } else if (!file.setPermissions(kOwnerOnly)) {
        return StoreError{QStringLiteral("The local copy %1 cannot be kept private.").arg(path)};
    }
    return {};
}

// Column 0 holds the record's JSON. A row that does not decode is skipped silently, so a damaged
// row shortens the list instead of failing the read.
template <class T> QList<T> decodeRows(QSqlQuery &q)
{
    QList<T> out;
    while (q.next()) {
        auto record = decodeJson<T>(q.value(0).toByteArray());
        if (record)
            out.append(std::move(record).value());
    }
    return out;
}

// Values bind positionally, in list order, to the "?" marks. It returns false when preparing or
// executing fails, and q.lastError() then holds the reason.
bool exec(QSqlQuery &q, const QString &sql, std::initializer_list<QVariant> values = {})
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant &value : values)
        q.addBindValue(value);
    return q.exec();
}

qint64 usedBytesOf(QSqlDatabase &db)
{
    QSqlQuery q(db);
    qint64 pages = 0, freePages = 0, pageSize = 0;
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
        pages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next())
        freePages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next())
        pageSize = q.value(0).toLongLong();
    return (pages - freePages) * pageSize;
}

// Over the bound, whole channels and conversations go, least recently opened
// first; the one opened last always stays.
void dropLeastRecentScopes(QSqlDatabase &db, qint64 maxBytes)
{
    // Only scopes that have messages are listed. Scopes never opened count as opened at 0, so they
    // come first. Pages freed by a delete join the free list, so the usage drops right away,
    // before any vacuum.
    qint64 used = usedBytesOf(db);
    if (used <= maxBytes)
        return;
    QSqlQuery byAge(db);
    if (!byAge.exec(QStringLiteral(
            "SELECT m.scope FROM messages m LEFT JOIN scopes s ON s.scope = m.scope GROUP BY "
            "m.scope ORDER BY MAX(IFNULL(s.opened_at, 0)) ASC")))
        return;
    QStringList scopes;
    while (byAge.next())
        scopes.append(byAge.value(0).toString());
    // With one scope, or none, there is nothing that may be dropped.
    if (scopes.size() <= 1)
        return;
    scopes.removeLast();
    // Leave room, so that the next few writes do not start this again.
    const qint64 target = maxBytes - maxBytes / 10;
    QSqlQuery drop(db);
    for (const QString &scope : std::as_const(scopes)) {
        // For example, a bound of 100 MB gives a target of 90 MB. Scopes go one by one, each in
        // its own transaction, and the usage is measured again after each, until it falls under
        // the target or only the newest scope is left.
        if (used <= target)
            break;
        db.transaction();
        exec(drop, QStringLiteral("DELETE FROM messages WHERE scope = ?"), {scope});
        exec(drop, QStringLiteral("DELETE FROM scopes WHERE scope = ?"), {scope});
        db.commit();
        used = usedBytesOf(db);
    }
    QSqlQuery vacuum(db);
    // With auto_vacuum set to incremental in open(), this hands the freed pages back to the file
    // system.
    vacuum.exec(QStringLiteral("PRAGMA incremental_vacuum"));
}

// Rows are keyed by scope and id, so saving a message again updates it in place. Its rowid stays,
// and newestOf's same-second order with it.
void upsertMessage(QSqlQuery &q, const QString &scope, const QString &id, const QString &createdAt,
                   const QByteArray &json)
{
    exec(q,
         QStringLiteral("INSERT INTO messages(scope, id, created_at, json) VALUES(?, ?, ?, ?) ON "
                        "CONFLICT(scope, id) DO UPDATE SET created_at = excluded.created_at, json "
                        "= excluded.json"),
         {scope, id, createdAt, json});
}

// A whole list the server answered, in its order. `table` is one of the
// copy's own table names, never outside text.
template <class T> void replaceList(QSqlDatabase &db, const QString &table, const QList<T> &records)
{
    // Everything goes first, then positions 0, 1, 2, … follow the server's order, which the reads
    // use in ORDER BY position. With a repeated id, OR REPLACE keeps the later record.
    QSqlQuery q(db);
    exec(q, QStringLiteral("DELETE FROM ") + table);
    qint64 position = 0;
    for (const T &record : records)
        exec(q,
             QStringLiteral("INSERT OR REPLACE INTO ") + table +
                 QStringLiteral("(id, position, json) VALUES(?, ?, ?)"),
             {record.id, position++, StoreRecords::encode(record)});
}

// There are three cases. A complete page empties the scope first. An empty, incomplete page
// deletes nothing. Otherwise rows from the page's oldest createdAt onward are deleted, and older
// ones stay. The createdAt values are compared as strings, both by std::min and in SQL.
template <class T>
void replaceNewest(QSqlDatabase &db, const QString &scope, const QList<T> &messages, bool complete)
{
    QSqlQuery q(db);
    if (complete || messages.isEmpty()) {
        if (complete)
            exec(q, QStringLiteral("DELETE FROM messages WHERE scope = ?"), {scope});
    } else {
        QString oldest = messages.first().createdAt;
        for (const T &m : messages)
            oldest = std::min(oldest, m.createdAt);
        exec(q, QStringLiteral("DELETE FROM messages WHERE scope = ? AND created_at >= ?"),
             {scope, oldest});
    }
    for (const T &m : messages)
        upsertMessage(q, scope, m.id, m.createdAt, StoreRecords::encode(m));
}

} // namespace

// The bound sits in a shared atomic because the writer's callback reads it on the writer's side
// while setMaxBytes stores it on the caller's. The lambda captures that pointer, not this.
LocalStore::LocalStore(QString path, QString connection, qint64 maxBytes)
    : m_path(std::move(path)), m_connection(std::move(connection)),
      m_maxBytes(std::make_shared<std::atomic<qint64>>(maxBytes))
{
    auto bound = m_maxBytes;
    m_writer = std::make_unique<StoreWriter>(
        m_path, [bound](QSqlDatabase &db) { dropLeastRecentScopes(db, bound->load()); });
}

// The writer ends before the main connection closes. The scope block lets the looked-up handle go
// before removeDatabase drops the name.
LocalStore::~LocalStore()
{
    m_writer.reset();
    {
        connectionNamed(m_connection).close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// migrated starts as an error, so that every way out of the block without a successful migration
// is a failure. The database handle goes out of scope before removeDatabase is called on a
// failure.
Result<std::unique_ptr<LocalStore>, StoreError> LocalStore::open(const QString &path,
                                                                 qint64 maxBytes)
{
    if (auto prepared = prepareFile(path); !prepared)
        return prepared.error();
    // A fresh name per store lets several stores hold connections at once.
    const QString name = QStringLiteral("store-") + QUuid::createUuid().toString(QUuid::Id128);
    Result<int, StoreError> migrated = StoreError{};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Reads wait up to 5000 ms for a lock held by the writer, instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            // Before the first table: lets a drop give space back to the disk.
            q.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"));
            // Write-ahead logging lets this connection read while the writer's connection writes.
            q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
            migrated = StoreSchema::migrate(db);
        } else {
            migrated = StoreError{db.lastError().text()};
        }
        if (!migrated)
            db.close();
    }
    if (!migrated) {
        QSqlDatabase::removeDatabase(name);
        return migrated.error();
    }
    // The constructor is private, so a store exists only once its file has been opened and
    // migrated.
    return std::unique_ptr<LocalStore>(new LocalStore(path, name, maxBytes));
}

// The key is SHA-256 of the URL, a newline and the user id. The hex digest is cut to 32 characters
// and given ".sqlite". The newline keeps ("ab", "c") and ("a", "bc") apart.
QString LocalStore::pathFor(const QString &folder, const QString &serverURL, const QString &userId)
{
    const QByteArray key = serverURL.toUtf8() + '\n' + userId.toUtf8();
    const QByteArray name = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QDir(folder).filePath(QString::fromLatin1(name.left(32)) + QStringLiteral(".sqlite"));
}

// Every suffix is tried even after one fails, and a file that does not exist counts as gone.
bool LocalStore::erase(const QString &path)
{
    bool gone = true;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile file(path + suffix);
        if (file.exists() && !file.remove())
            gone = false;
    }
    return gone;
}

// The "c:" and "d:" prefixes keep channel and conversation ids apart within the one messages
// table.
QString LocalStore::channelScope(const QString &channelId)
{
    return QStringLiteral("c:") + channelId;
}

QString LocalStore::conversationScope(const QString &conversationId)
{
    return QStringLiteral("d:") + conversationId;
}

void LocalStore::setMaxBytes(qint64 maxBytes)
{
    m_maxBytes->store(maxBytes);
    // Posting also closes the open message batch, as any post does.
    post([](QSqlDatabase &) {}); // the bound is checked after the batch
}

qint64 LocalStore::maxBytes() const
{
    return m_maxBytes->load();
}

// --- reads ------------------------------------------------------------------

QList<Server> LocalStore::servers() const
{
    // A failed query gives an empty list, the same as an empty table.
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q, QStringLiteral("SELECT json FROM servers ORDER BY position")))
        return {};
    return decodeRows<Server>(q);
}

// No row, a failed query, or JSON that does not decode all give nullopt.
std::optional<ServerDetail> LocalStore::serverDetail(const QString &serverId) const
{
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q, QStringLiteral("SELECT json FROM server_details WHERE server_id = ?"), {serverId}))
        return std::nullopt;
    QList<ServerDetail> found = decodeRows<ServerDetail>(q);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<DMConversation> LocalStore::conversations() const
{
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q, QStringLiteral("SELECT json FROM conversations ORDER BY position")))
        return {};
    return decodeRows<DMConversation>(q);
}

namespace {
// The inner query takes the newest `limit` rows, and the outer query turns them back to oldest
// first. For example, with 800 rows and a limit of 500, the 500 latest come back in ascending
// order.
template <class T> QList<T> newestOf(const QString &connection, const QString &scope, int limit)
{
    QSqlQuery q(connectionNamed(connection));
    if (!exec(q,
              // Messages of the same second keep the order they were written
              // in, which is the server's.
              QStringLiteral("SELECT json FROM (SELECT json, created_at, rowid AS r FROM messages "
                             "WHERE scope = ? ORDER BY created_at DESC, rowid DESC LIMIT ?) ORDER "
                             "BY created_at, r"),
              {scope, limit}))
        return {};
    return decodeRows<T>(q);
}
} // namespace

QList<Message> LocalStore::channelMessages(const QString &channelId, int limit) const
{
    return newestOf<Message>(m_connection, channelScope(channelId), limit);
}

QList<DMMessage> LocalStore::conversationMessages(const QString &conversationId, int limit) const
{
    return newestOf<DMMessage>(m_connection, conversationScope(conversationId), limit);
}

// A missing key, or a query that fails, gives nullopt.
std::optional<QString> LocalStore::value(const QString &key) const
{
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q, QStringLiteral("SELECT value FROM kv WHERE key = ?"), {key}) || !q.next())
        return std::nullopt;
    return q.value(0).toString();
}

// --- writes of what was seen -------------------------------------------------

struct MessageBatch {
    // Guards messages and taken, which the calling thread and the writer thread both touch.
    QMutex mutex;
    QList<Message> messages;
    bool taken = false; // the writer has started on it: later ones go to a new batch
};

// Dropping the open batch first means that a later saveMessage starts a new batch, which runs
// after this job.
void LocalStore::post(std::function<void(QSqlDatabase &)> job)
{
    m_openBatch.reset();
    m_writer->post(std::move(job));
}

void LocalStore::saveServers(const QList<Server> &servers)
{
    // The list is copied into the job. Deleting the orphaned details in the same job keeps both
    // tables matching once it has run.
    post([servers](QSqlDatabase &db) {
        replaceList(db, QStringLiteral("servers"), servers);
        QSqlQuery q(db);
        // A workspace the user has left takes its channels and members along.
        exec(q, QStringLiteral("DELETE FROM server_details WHERE server_id NOT IN (SELECT id "
                               "FROM servers)"));
    });
}

void LocalStore::saveServerDetail(const QString &serverId, const ServerDetail &detail)
{
    // The detail is encoded on the calling thread; only its JSON text goes to the writer.
    post([serverId, json = StoreRecords::encode(detail)](QSqlDatabase &db) {
        QSqlQuery q(db);
        exec(q,
             QStringLiteral("INSERT OR REPLACE INTO server_details(server_id, json) VALUES(?, ?)"),
             {serverId, json});
    });
}

void LocalStore::saveConversations(const QList<DMConversation> &conversations)
{
    post([conversations](QSqlDatabase &db) {
        replaceList(db, QStringLiteral("conversations"), conversations);
    });
}

void LocalStore::saveNewestMessages(const QString &channelId, const QList<Message> &messages,
                                    bool complete)
{
    // Replies are filtered out before posting, so they never reach replaceNewest.
    QList<Message> top;
    for (const Message &m : messages)
        if (!m.parentId)
            top.append(m);
    post([scope = channelScope(channelId), top, complete](QSqlDatabase &db) {
        replaceNewest(db, scope, top, complete);
    });
}

void LocalStore::saveNewestDmMessages(const QString &conversationId,
                                      const QList<DMMessage> &messages, bool complete)
{
    post([scope = conversationScope(conversationId), messages, complete](QSqlDatabase &db) {
        replaceNewest(db, scope, messages, complete);
    });
}

void LocalStore::saveMessages(const QList<Message> &messages)
{
    for (const Message &m : messages)
        saveMessage(m);
}

void LocalStore::saveMessage(const Message &message)
{
    if (message.parentId) // replies belong to their thread, which is not kept
        return;
    // While the writer has not started on the open batch, a message is just appended under the
    // lock. For example, three events that arrive before the job runs are written by one job.
    if (m_openBatch) {
        QMutexLocker lock(&m_openBatch->mutex);
        if (!m_openBatch->taken) {
            m_openBatch->messages.append(message);
            return;
        }
    }
    auto batch = std::make_shared<MessageBatch>();
    batch->messages.append(message);
    post([batch](QSqlDatabase &db) {
        QList<Message> taken;
        {
            QMutexLocker lock(&batch->mutex);
            batch->taken = true;
            // The messages are swapped out under the lock and written after it is released, so the
            // calling thread is not blocked during the SQL.
            taken.swap(batch->messages);
        }
        QSqlQuery q(db);
        for (const Message &m : std::as_const(taken))
            upsertMessage(q, channelScope(m.channelId), m.id, m.createdAt, StoreRecords::encode(m));
    });
    m_openBatch = batch; // after post(), which closes any open batch
}

void LocalStore::saveDmMessages(const QList<DMMessage> &messages)
{
    // An empty list posts nothing, which also leaves the open batch open.
    if (messages.isEmpty())
        return;
    post([messages](QSqlDatabase &db) {
        QSqlQuery q(db);
        for (const DMMessage &m : messages)
            upsertMessage(q, conversationScope(m.conversationId), m.id, m.createdAt,
                          StoreRecords::encode(m));
    });
}

void LocalStore::removeMessage(const QString &scope, const QString &messageId)
{
    post([scope, messageId](QSqlDatabase &db) {
        QSqlQuery q(db);
        exec(q, QStringLiteral("DELETE FROM messages WHERE scope = ? AND id = ?"),
             {scope, messageId});
    });
}

void LocalStore::markOpened(const QString &scope)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The time is taken on the calling thread. For example, if the newest opened_at is 1000 and
    // now is 990, the row gets 1001.
    post([scope, now](QSqlDatabase &db) {
        QSqlQuery q(db);
        // Never backwards, and strictly after every other, so that two opens
        // in the same millisecond keep their order.
        exec(q,
             QStringLiteral("INSERT OR REPLACE INTO scopes(scope, opened_at) VALUES(?, MAX(?, "
                            "(SELECT IFNULL(MAX(opened_at), 0) + 1 FROM scopes)))"),
             {scope, now});
    });
}

void LocalStore::setValue(const QString &key, const QString &value)
{
    post([key, value](QSqlDatabase &db) {
        QSqlQuery q(db);
        exec(q, QStringLiteral("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)"), {key, value});
    });
}

void LocalStore::clearSeen()
{
    // The outbox table is not in the list. Once flush() has waited for this job, the vacuum on the
    // main connection returns the freed pages.
    post([](QSqlDatabase &db) {
        QSqlQuery q(db);
        for (const char *table :
             {"messages", "scopes", "servers", "server_details", "conversations", "kv"})
            q.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    });
    flush();
    QSqlQuery q(connectionNamed(m_connection));
    q.exec(QStringLiteral("PRAGMA incremental_vacuum"));
}

// --- the outbox ----------------------------------------------------------------

Result<void, StoreError> LocalStore::addOutgoing(const OutboxEntry &entry)
{
    // This runs at once, on the main connection, not through the writer. A null payload or
    // createdAt is bound as an empty value instead of a null one.
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q,
              QStringLiteral("INSERT INTO outbox(nonce, kind, scope, payload, created_at) "
                             "VALUES(?, ?, ?, ?, ?)"),
              {entry.nonce, entry.kind, entry.scope,
               entry.payload.isNull() ? QByteArray("") : entry.payload,
               entry.createdAt.isNull() ? QStringLiteral("") : entry.createdAt}))
        return StoreError{q.lastError().text()};
    return {};
}

// An unknown nonce deletes nothing and still counts as success.
Result<void, StoreError> LocalStore::removeOutgoing(const QString &nonce)
{
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q, QStringLiteral("DELETE FROM outbox WHERE nonce = ?"), {nonce}))
        return StoreError{q.lastError().text()};
    return {};
}

// seq is not touched, so the entry keeps its turn; an unknown nonce updates nothing and still
// succeeds.
Result<void, StoreError> LocalStore::replaceOutgoing(const QString &nonce,
                                                     const QByteArray &payload)
{
    QSqlQuery q(connectionNamed(m_connection));
    if (!exec(q, QStringLiteral("UPDATE outbox SET payload = ? WHERE nonce = ?"),
              {payload.isNull() ? QByteArray("") : payload, nonce}))
        return StoreError{q.lastError().text()};
    return {};
}

QList<OutboxEntry> LocalStore::outbox() const
{
    QSqlQuery q(connectionNamed(m_connection));
    QList<OutboxEntry> out;
    // Ordered by seq, which is the order of writing. A failed query gives an empty list, and
    // Outbox then starts with no entries.
    if (!exec(q, QStringLiteral("SELECT seq, nonce, kind, scope, payload, created_at FROM outbox "
                                "ORDER BY seq")))
        return out;
    while (q.next())
        out.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                    q.value(3).toString(), q.value(4).toByteArray(), q.value(5).toString()});
    return out;
}

void LocalStore::flush()
{
    m_writer->flush();
}

qint64 LocalStore::usedBytes() const
{
    // Measured on the main connection, which sees what the writer has committed.
    QSqlDatabase db = connectionNamed(m_connection);
    return usedBytesOf(db);
}
