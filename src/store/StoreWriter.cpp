/*
 * Runs database jobs posted from any thread in batches on a dedicated low-priority thread, one
 * transaction per batch. post appends under the mutex and schedules at most one pending drain;
 * drain takes the whole queue at once, opens the connection lazily on the writer's thread, and
 * counts batches it could not commit. flush blocks until a drain has run, and the destructor
 * flushes before closing the connection on its own thread and stopping that thread.
 */
#include "store/StoreWriter.h"

#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

StoreWriter::StoreWriter(QString path, Job afterBatch)
    : m_path(std::move(path)),
      m_connection(QStringLiteral("store-writer-") + QUuid::createUuid().toString(QUuid::Id128)),
      m_afterBatch(std::move(afterBatch))
{
    m_thread.setObjectName(QStringLiteral("local copy"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    // The worker is deleted on its own thread once the thread's event loop has finished.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start(QThread::LowPriority);
}

StoreWriter::~StoreWriter()
{
    // Jobs still queued are written before the connection is closed and the thread stops.
    flush();
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            // The connection belongs to this thread; it has to be closed here.
            {
                QSqlDatabase::database(m_connection, false).close();
            }
            // Runs after the scope above has destroyed the temporary handle; removing a connection
            // name while a handle to it is still alive leaves it in use.
            QSqlDatabase::removeDatabase(m_connection);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void StoreWriter::post(Job job)
{
    QMutexLocker lock(&m_mutex);
    m_pending.push_back(std::move(job));
    // A drain already queued swaps out the whole list under this same mutex, so it will carry this
    // job too.
    if (m_drainQueued)
        return;
    m_drainQueued = true;
    QMetaObject::invokeMethod(
        m_worker, [this] { drain(); }, Qt::QueuedConnection);
}

void StoreWriter::flush()
{
    // Blocks the calling thread until drain has run on the writer's thread; calling it from the
    // writer's thread itself would deadlock.
    QMetaObject::invokeMethod(
        m_worker, [this] { drain(); }, Qt::BlockingQueuedConnection);
}

void StoreWriter::openConnection()
{
    if (QSqlDatabase::contains(m_connection))
        return;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    // A write waits up to five seconds for a lock held by another connection before failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (db.open()) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    }
}

void StoreWriter::drain()
{
    std::vector<Job> batch;
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_pending);
        // Clearing the flag while still holding the lock means any post after this point queues a
        // new drain instead of relying on this one.
        m_drainQueued = false;
    }
    if (batch.empty())
        return;
    openConnection();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Without an open connection or a transaction, the whole batch is dropped and counted as one
    // failure.
    if (!db.isOpen() || !db.transaction()) {
        m_failed.fetch_add(1);
        return;
    }
    // Jobs return nothing, so a statement failing inside one does not stop the batch; only a
    // failed begin or commit counts as a failure.
    for (Job &job : batch)
        job(db);
    if (!db.commit()) {
        db.rollback();
        m_failed.fetch_add(1);
        return;
    }
    // Runs only after a successful commit, on this thread and with the same connection.
    if (m_afterBatch)
        m_afterBatch(db);
}
