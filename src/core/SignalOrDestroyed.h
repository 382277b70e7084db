#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <utility>

// co_await until an object emits a signal or is destroyed, whichever comes
// first; the result is true for the signal, false when the object went away
// (or was already gone). Qt's signal awaiters never resume a coroutine whose
// object is destroyed, which keeps its frame and everything it holds for the
// life of the process. Destruction resumes the coroutine from inside the
// object's destructor: code after the co_await must not assume that the object
// or its owner still exists (check a QPointer to the owner first).
//
// The signal resumes directly from its emission, or, with
// Qt::QueuedConnection, from the event loop afterwards (a queued resumption
// still pending when the object is destroyed becomes the destruction's).
template <class T, class Signal> class SignalOrDestroyed {
public:
    SignalOrDestroyed(T *object, Signal signal, Qt::ConnectionType type = Qt::DirectConnection)
        : m_object(object), m_signal(signal), m_type(type)
    {
    }
    // Moved only before it is awaited (no connection exists yet).
    SignalOrDestroyed(SignalOrDestroyed &&other) noexcept
        : m_object(other.m_object), m_signal(other.m_signal), m_type(other.m_type)
    {
    }
    SignalOrDestroyed(const SignalOrDestroyed &) = delete;
    SignalOrDestroyed &operator=(const SignalOrDestroyed &) = delete;
    ~SignalOrDestroyed() { disconnect(); }

    bool await_ready() const noexcept { return m_object.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_waiting = waiting;
        m_signalConnection = QObject::connect(
            m_object.data(), m_signal, m_object.data(), [this](auto &&...) { finish(true); },
            m_type);
        m_destroyedConnection =
            QObject::connect(m_object.data(), &QObject::destroyed, [this] { finish(false); });
    }

    bool await_resume() const noexcept { return m_signalled; }

private:
    void disconnect()
    {
        QObject::disconnect(m_signalConnection);
        QObject::disconnect(m_destroyedConnection);
    }

    void finish(bool signalled)
    {
        disconnect();
        m_signalled = signalled;
        // May destroy this awaiter: nothing after it.
        std::exchange(m_waiting, {}).resume();
    }

    QPointer<T> m_object;
    Signal m_signal;
    Qt::ConnectionType m_type;
    std::coroutine_handle<> m_waiting;
    QMetaObject::Connection m_signalConnection;
    QMetaObject::Connection m_destroyedConnection;
    bool m_signalled = false;
};
