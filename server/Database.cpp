#include "server/Database.h"

#include <QDebug>
#include <QSqlError>
#include <QUuid>

namespace corvalen::server {

namespace {
// Run in this order by createSchema; every statement uses IF NOT EXISTS, so a rerun on an existing
// folder changes nothing, and each index follows the table it covers.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE "
    "NOCASE, email TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, display_name "
    "TEXT, avatar_url TEXT, manual_status TEXT NOT NULL DEFAULT 'online', created_at TEXT NOT "
    "NULL)",
    "CREATE TABLE IF NOT EXISTS tokens (token_hash TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
    "user_id TEXT NOT NULL, kind TEXT NOT NULL, expires_at INTEGER NOT NULL, revoked INTEGER NOT "
    "NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS tokens_session ON tokens(session_id)",
    "CREATE TABLE IF NOT EXISTS servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon_url TEXT, "
    "owner_id TEXT NOT NULL, created_at TEXT NOT NULL, seq INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS members (server_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT "
    "NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (server_id, user_id))",
    "CREATE INDEX IF NOT EXISTS members_user ON members(user_id)",
    "CREATE TABLE IF NOT EXISTS categories (id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name "
    "TEXT NOT NULL, position INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS channels (id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT "
    "NOT NULL, type TEXT NOT NULL, topic TEXT, category_id TEXT, position INTEGER NOT NULL, "
    "position_in_category INTEGER NOT NULL, restricted INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS messages (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL "
    "UNIQUE, channel_id TEXT NOT NULL, author_id TEXT NOT NULL, content TEXT NOT NULL, plain TEXT "
    "NOT NULL, edited_at TEXT, deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
    "parent_id TEXT, reply_count INTEGER NOT NULL DEFAULT 0, attachment_url TEXT, attachment_name "
    "TEXT, attachment_type TEXT)",
    "CREATE INDEX IF NOT EXISTS messages_channel ON messages(channel_id, parent_id, seq)",
    "CREATE INDEX IF NOT EXISTS messages_parent ON messages(parent_id, seq)",
    "CREATE TABLE IF NOT EXISTS reactions (message_id TEXT NOT NULL, user_id TEXT NOT NULL, emoji "
    "TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (message_id, user_id, emoji))",
    "CREATE TABLE IF NOT EXISTS dm_conversations (id TEXT PRIMARY KEY, user_a TEXT NOT NULL, "
    "user_b TEXT NOT NULL, created_at TEXT NOT NULL, UNIQUE (user_a, user_b))",
    "CREATE TABLE IF NOT EXISTS dm_messages (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT "
    "NULL UNIQUE, conversation_id TEXT NOT NULL, author_id TEXT NOT NULL, content TEXT NOT NULL, "
    "edited_at TEXT, deleted INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, attachment_url "
    "TEXT, attachment_name TEXT, attachment_type TEXT)",
    "CREATE INDEX IF NOT EXISTS dm_messages_conv ON dm_messages(conversation_id, seq)",
    "CREATE TABLE IF NOT EXISTS groups_ (id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT "
    "NOT NULL, color TEXT NOT NULL, created_by TEXT NOT NULL, seq INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS group_members (group_id TEXT NOT NULL, user_id TEXT NOT NULL, seq "
    "INTEGER NOT NULL, PRIMARY KEY (group_id, user_id))",
    "CREATE TABLE IF NOT EXISTS channel_access (channel_id TEXT NOT NULL, principal_type TEXT NOT "
    "NULL, principal_id TEXT NOT NULL, position INTEGER NOT NULL, PRIMARY KEY (channel_id, "
    "principal_type, principal_id))",
    "CREATE TABLE IF NOT EXISTS invites (code TEXT PRIMARY KEY, server_id TEXT NOT NULL, "
    "created_by TEXT NOT NULL, expires_at INTEGER NOT NULL, uses INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS files (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, filename TEXT "
    "NOT NULL, content_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, created_at TEXT NOT NULL, "
    "purpose TEXT NOT NULL DEFAULT 'media')",
    "CREATE INDEX IF NOT EXISTS channel_access_principal ON channel_access(principal_type, "
    "principal_id)",
    "CREATE INDEX IF NOT EXISTS group_members_user ON group_members(user_id)",
    // The client's own name for a message it sent, so that a resend after a
    // lost echo is recognised instead of stored twice.
    "CREATE TABLE IF NOT EXISTS sent_nonces (user_id TEXT NOT NULL, nonce TEXT NOT NULL, "
    "message_id TEXT NOT NULL, PRIMARY KEY (user_id, nonce))",
};
} // namespace

Database::~Database()
{
    // Closing here removes the connection from Qt's registry when the object goes away.
    close();
}

bool Database::open(const QString &path, QString *error)
{
    // A fresh name per open, so two Database objects in one process never share a registry entry.
    m_connection = QStringLiteral("corvalen-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // SQLite waits up to 5000 ms for a lock held by another connection before a statement fails as
    // busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    // WAL keeps readers and the writer apart; NORMAL syncs survive a killed
    // process (only a power loss could lose the last commits).
    for (const char *pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=OFF"}) {
        // On failure the connection stays registered under m_connection; close, or the destructor,
        // removes it.
        if (!run(QString::fromLatin1(pragma))) {
            if (error)
                *error = QStringLiteral("cannot configure the database");
            return false;
        }
    }
    // Schema failures report their own text through `error`.
    return createSchema(error);
}

void Database::close()
{
    // An empty name means never opened or already closed, so calling close twice is harmless.
    if (m_connection.isEmpty())
        return;
    {
        // The handle lives in its own block so it is destroyed before removeDatabase, which
        // expects no copies of the connection still in use.
        auto db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    // Cleared so a second close returns at the check above.
    m_connection.clear();
}

bool Database::hasColumn(const QString &table, const QString &column)
{
    auto q = exec(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    // A failed exec yields no query and the loop is skipped.
    while (q && q->next()) {
        if (q->value(1).toString() == column)
            return true;
    }
    return false;
}

bool Database::createSchema(QString *error)
{
    // Stops at the first failing statement; those already run stay applied, as no transaction
    // wraps them.
    for (const char *statement : kSchema) {
        if (!run(QString::fromLatin1(statement))) {
            if (error)
                *error = QStringLiteral("cannot create the schema");
            return false;
        }
    }
    // Data folders from before these columns: a channel with access rows is
    // restricted; a stored file is an avatar if some account uses it as one.
    bool ok = true;
    // Only added when missing, so each upgrade runs once per folder; && skips the backfill when
    // the ALTER fails.
    if (!hasColumn(QStringLiteral("channels"), QStringLiteral("restricted"))) {
        ok = ok &&
             run(QStringLiteral("ALTER TABLE channels ADD COLUMN restricted INTEGER NOT NULL "
                                "DEFAULT 0")) &&
             run(QStringLiteral("UPDATE channels SET restricted = 1 WHERE id IN (SELECT "
                                "channel_id FROM channel_access)"));
    }
    if (!hasColumn(QStringLiteral("files"), QStringLiteral("purpose"))) {
        // A file becomes an avatar when some user's avatar_url is exactly "/avatars/" followed by
        // the file's id.
        ok = ok &&
             run(QStringLiteral("ALTER TABLE files ADD COLUMN purpose TEXT NOT NULL DEFAULT "
                                "'media'")) &&
             run(QStringLiteral("UPDATE files SET purpose = 'avatar' WHERE '/avatars/' || id IN "
                                "(SELECT avatar_url FROM users WHERE avatar_url IS NOT NULL)"));
    }
    // ok turns false only when a step of one of the upgrades fails.
    if (!ok && error)
        *error = QStringLiteral("cannot update the schema");
    return ok;
}

bool Database::isEmpty()
{
    // A failed query yields an invalid QVariant whose toLongLong is 0, so a failed count also
    // reports empty.
    return scalar(QStringLiteral("SELECT COUNT(*) FROM users")).toLongLong() == 0;
}

std::optional<QSqlQuery> Database::exec(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.prepare(sql)) {
        qWarning().noquote() << "sql prepare failed:" << q.lastError().text();
        return std::nullopt;
    }
    // Values bind in order to the ? placeholders, so their count and order must match the SQL.
    for (const auto &v : binds) {
        // A null QString would bind SQL NULL; NULLs are always written as QVariant().
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q.addBindValue(QStringLiteral(""));
        else
            q.addBindValue(v);
    }
    if (!q.exec()) {
        qWarning().noquote() << "sql failed:" << q.lastError().text();
        return std::nullopt;
    }
    // The query is returned before its first row; callers step it with next().
    return q;
}

QVariant Database::scalar(const QString &sql, const QVariantList &binds)
{
    auto q = exec(sql, binds);
    // Only the first column of the first row; no rows, or a failure, give an invalid QVariant.
    if (q && q->next())
        return q->value(0);
    return {};
}

bool Database::run(const QString &sql, const QVariantList &binds)
{
    // True only when the statement both prepared and executed.
    return exec(sql, binds).has_value();
}

// Nested transactions join the outermost one; a failed inner one dooms it.
bool Database::begin()
{
    // An inner begin just counts; no SQL is sent.
    if (m_depth > 0) {
        ++m_depth;
        return true;
    }
    // When SQLite refuses to start a transaction the depth stays 0.
    if (!QSqlDatabase::database(m_connection, false).transaction())
        return false;
    m_depth = 1;
    // Clears a doom left by an earlier transaction.
    m_doomed = false;
    return true;
}

bool Database::commit()
{
    // An inner commit only counts down; the work is committed at the outermost level.
    if (m_depth > 1) {
        --m_depth;
        return true;
    }
    // The depth is reset first, so a failed commit still leaves it at 0.
    m_depth = 0;
    auto db = QSqlDatabase::database(m_connection, false);
    // Example: begin, begin, rollback (depth 2 to 1, doomed), commit: everything since the first
    // begin is rolled back and false is returned.
    if (m_doomed) {
        db.rollback();
        return false;
    }
    return db.commit();
}

void Database::rollback()
{
    // SQLite cannot undo only the inner part, so it is recorded and the outer commit rolls back
    // instead.
    if (m_depth > 1) {
        --m_depth;
        m_doomed = true;
        return;
    }
    m_depth = 0;
    // The outermost rollback undoes every nested step at once.
    QSqlDatabase::database(m_connection, false).rollback();
}

} // namespace corvalen::server
