#pragma once

#include "core/SignalOrDestroyed.h"

#include <QCoroTask>
#include <QObject>

// A one-shot gate that any number of coroutines can wait on. Opening it
// resumes the waiters at once, in the order they came; destroying it first
// resumes them too, with false.
class Latch : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }

    void open()
    {
        m_open = true;
        emit opened();
    }

    // True once open; false when the latch was destroyed first.
    QCoro::Task<bool> wait()
    {
        if (m_open)
            co_return true;
        co_return co_await SignalOrDestroyed(this, &Latch::opened);
    }

signals:
    void opened();

private:
    bool m_open = false;
};
