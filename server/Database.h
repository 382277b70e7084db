#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

namespace corvalen::server {

// The SQLite store (WAL mode) with the schema of the server. All access is
// on the main thread; every statement binds its values.
class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(const QString &path, QString *error);
    void close();
    bool isEmpty(); // no user exists yet

    // Runs one statement with positional binds; returns the active query or
    // nullopt after logging the failure.
    std::optional<QSqlQuery> exec(const QString &sql, const QVariantList &binds = {});
    // First column of the first row, or an invalid QVariant.
    QVariant scalar(const QString &sql, const QVariantList &binds = {});
    bool run(const QString &sql, const QVariantList &binds = {});

    bool begin();
    bool commit();
    void rollback();

private:
    bool createSchema(QString *error);
    bool hasColumn(const QString &table, const QString &column);
    QString m_connection;
    int m_depth = 0;
    bool m_doomed = false;
};

// Commits on commit(), rolls back when destroyed without it.
class Transaction {
public:
    explicit Transaction(Database &db) : m_db(db), m_active(db.begin()) {}
    ~Transaction()
    {
        if (m_active)
            m_db.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool ok() const { return m_active; }
    bool commit()
    {
        if (!m_active)
            return false;
        m_active = false;
        return m_db.commit();
    }

private:
    Database &m_db;
    bool m_active;
};

} // namespace corvalen::server
