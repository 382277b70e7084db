#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <vector>

class QSqlDatabase;

// Runs the local copy's writes on a thread of its own, so that typing and
// scrolling never wait on the disk. Writes queued while one batch runs go
// into the next; each batch is one transaction.
class StoreWriter : public QObject {
    Q_OBJECT
public:
    using Job = std::function<void(QSqlDatabase &)>;

    // `afterBatch` runs on the writer's thread after each committed batch.
    StoreWriter(QString path, Job afterBatch);
    ~StoreWriter() override;

    void post(Job job);
    // Returns once everything posted before it is written.
    void flush();
    // Batches that could not be written (disk full, file removed): their
    // changes are lost from the copy, which is only a copy.
    int failedBatches() const { return m_failed.load(); }

private:
    void drain();
    void openConnection();

    QString m_path;
    QString m_connection;
    Job m_afterBatch;
    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread
    QMutex m_mutex;
    std::vector<Job> m_pending;
    bool m_drainQueued = false;
    std::atomic<int> m_failed{0};
};
