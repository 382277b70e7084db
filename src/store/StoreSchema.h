#pragma once

#include "core/Result.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

struct StoreError {
    QString message;
    friend bool operator==(const StoreError &, const StoreError &) = default;
};

// The layout of the local copy, one list of statements per version. A file
// is brought to the newest version step by step, each step in one
// transaction, its number kept in SQLite's user_version.
namespace StoreSchema {

// The statements that take a file from version i to i + 1 are steps()[i].
const QList<QStringList> &steps();
int currentVersion();

// Upgrades the file to currentVersion(). A file written by a newer program
// is refused (and left as it is): its layout is unknown here.
Result<int, StoreError> migrate(QSqlDatabase &db);
// Only the first `version` steps: how the tests make an older file.
Result<int, StoreError> migrateTo(QSqlDatabase &db, int version);

int version(QSqlDatabase &db);

} // namespace StoreSchema
