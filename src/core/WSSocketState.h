#pragma once

#include <QObject>
#include <QWebSocket>

#include <coroutine>
#include <functional>

// co_await until a socket's state satisfies a condition or the socket is
// destroyed. Resumes directly from the stateChanged emission (or the
// destruction), once, and never again afterwards: unlike a queued signal
// awaiter, a burst of state changes cannot reach a finished wait.
class WSSocketState {
public:
    using Condition = std::function<bool(QAbstractSocket::SocketState)>;

    WSSocketState(QWebSocket *socket, Condition condition)
        : m_socket(socket), m_condition(std::move(condition))
    {
    }
    // Moved only before it is awaited (no connection exists yet).
    WSSocketState(WSSocketState &&other) noexcept
        : m_socket(other.m_socket), m_condition(std::move(other.m_condition))
    {
    }
    WSSocketState(const WSSocketState &) = delete;
    WSSocketState &operator=(const WSSocketState &) = delete;
    ~WSSocketState() { disconnect(); }

    bool await_ready() const { return !m_socket || m_condition(m_socket->state()); }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_connection =
            QObject::connect(m_socket, &QWebSocket::stateChanged, m_socket,
                             [this, waiting](QAbstractSocket::SocketState state) {
                                 if (!m_condition(state))
                                     return;
                                 disconnect();
                                 waiting.resume(); // may destroy this awaiter: nothing after it
                             });
        m_destroyedConnection = QObject::connect(m_socket, &QObject::destroyed, [this, waiting] {
            disconnect();
            waiting.resume();
        });
    }

    void await_resume() const {}

private:
    void disconnect()
    {
        QObject::disconnect(m_connection);
        QObject::disconnect(m_destroyedConnection);
    }

    QWebSocket *m_socket;
    Condition m_condition;
    QMetaObject::Connection m_connection;
    QMetaObject::Connection m_destroyedConnection;
};
