/*
 * Keeps the local database layout as ordered lists of SQL statements, one list per version, and
 * applies whichever lists a file has not had yet. version() reads SQLite's user_version; migrateTo
 * runs each missing list in its own transaction and sets user_version inside that same
 * transaction. A file's version number therefore equals the count of lists applied to it, and a
 * failed step leaves it at the previous version.
 */
#include "store/StoreSchema.h"

#include <QSqlError>
#include <QSqlQuery>

namespace StoreSchema {

const QList<QStringList> &steps()
{
    // The position of each list is the version it upgrades from, so files already at a version
    // never rerun earlier lists; a list's statements assume the tables of all lists before it.
    static const QList<QStringList> all{
        // 1: what the user has seen.
        {
            QStringLiteral("CREATE TABLE kv(key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE servers(id TEXT PRIMARY KEY, position INTEGER NOT "
                           "NULL, json TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE server_details(server_id TEXT PRIMARY KEY, json TEXT NOT "
                           "NULL)"),
            QStringLiteral("CREATE TABLE conversations(id TEXT PRIMARY KEY, position INTEGER NOT "
                           "NULL, json TEXT NOT NULL)"),
            // A scope is one channel ("c:<id>") or one conversation ("d:<id>").
            QStringLiteral("CREATE TABLE scopes(scope TEXT PRIMARY KEY, opened_at INTEGER NOT "
                           "NULL)"),
            QStringLiteral("CREATE TABLE messages(scope TEXT NOT NULL, id TEXT NOT NULL, "
                           "created_at TEXT NOT NULL, json TEXT NOT NULL, PRIMARY KEY(scope, id))"),
            QStringLiteral("CREATE INDEX messages_by_time ON messages(scope, created_at)"),
        },
        // 2: what the user wrote and the server has not confirmed.
        {
            QStringLiteral("CREATE TABLE outbox(seq INTEGER PRIMARY KEY AUTOINCREMENT, nonce TEXT "
                           "NOT NULL UNIQUE, kind TEXT NOT NULL, scope TEXT NOT NULL, payload TEXT "
                           "NOT NULL, created_at TEXT NOT NULL)"),
        },
    };
    return all;
}

int currentVersion()
{
    // The newest version is the number of lists: with the two shown, a fully upgraded file has
    // user_version 2.
    return int(steps().size());
}

int version(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // -1 marks a file that cannot be queried; a freshly created SQLite file reports 0, which makes
    // every step run.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

Result<int, StoreError> migrateTo(QSqlDatabase &db, int target)
{
    const int from = version(db);
    if (from < 0)
        return StoreError{
            QStringLiteral("The local copy cannot be read: %1").arg(db.lastError().text())};
    if (from > currentVersion())
        return StoreError{QStringLiteral("The local copy was written by a newer version (layout "
                                         "%1; this version knows %2).")
                              .arg(from)
                              .arg(currentVersion())};
    // Example: from 0 to target 2 runs list 0 and commits version 1, then list 1 and commits
    // version 2. When target is not above from, nothing runs and nothing is downgraded.
    for (int v = from; v < target; ++v) {
        if (!db.transaction())
            return StoreError{db.lastError().text()};
        QSqlQuery q(db);
        for (const QString &statement : steps().at(v)) {
            if (!q.exec(statement)) {
                const QString why = q.lastError().text();
                db.rollback();
                return StoreError{QStringLiteral("Upgrading the local copy to layout %1 failed: %2")
                                      .arg(v + 1)
                                      .arg(why)};
            }
        }
        // The version is bumped inside the same transaction as the statements, so the new tables
        // and the new number become visible together or not at all.
        if (!q.exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1)) || !db.commit()) {
            db.rollback();
            return StoreError{db.lastError().text()};
        }
    }
    // Reports the version the file now has: target after upgrading, or the unchanged from when
    // target was lower.
    return std::max(from, target);
}

Result<int, StoreError> migrate(QSqlDatabase &db)
{
    return migrateTo(db, currentVersion());
}

} // namespace StoreSchema
