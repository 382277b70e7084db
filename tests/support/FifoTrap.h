#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe that tells whether anything opened it for reading. A reader
// that opens it blocks until a writer comes; a watcher thread keeps trying
// to open it for writing without blocking, which succeeds only while a
// reader is there: it counts the reader and closes again, so the reader gets
// an empty file at once instead of hanging.
class FifoTrap {
public:
    FifoTrap()
    {
        m_path = m_dir.filePath(QStringLiteral("trap.png"));
        m_ready = ::mkfifo(m_path.toLocal8Bit().constData(), 0600) == 0;
        if (m_ready)
            m_watcher = std::thread([this] { watch(); });
    }
    ~FifoTrap()
    {
        m_stop = true;
        if (m_watcher.joinable())
            m_watcher.join();
    }
    FifoTrap(const FifoTrap &) = delete;
    FifoTrap &operator=(const FifoTrap &) = delete;

    bool isReady() const { return m_ready; }
    QString path() const { return m_path; }
    int readers() const { return m_readers.load(); }

private:
    void watch()
    {
        const QByteArray path = m_path.toLocal8Bit();
        while (!m_stop) {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++m_readers;
                ::close(fd);
            }
            ::usleep(500);
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readers{0};
    std::thread m_watcher;
};
