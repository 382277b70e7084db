#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

// A one-shot gate that any number of coroutines can wait on.
class Latch : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }

    void open()
    {
        m_open = true;
        emit opened();
    }

    QCoro::Task<void> wait()
    {
        if (!m_open)
            co_await qCoro(this, &Latch::opened);
    }

signals:
    void opened();

private:
    bool m_open = false;
};
