/*
 * Wraps a QTcpSocket for tests that speak raw HTTP to the local server and block until something
 * happens. open connects to localhost, write sends bytes, readAnswer takes one response off an
 * internal buffer, and waitClosed waits for the peer to close. waitForData and waitClosed run a
 * local event loop until data arrives, the peer disconnects or the timeout passes, and append what
 * they read to m_buffer. readAnswer consumes that buffer, leaving the bytes of any later responses
 * for the next call.
 */
#include "RawConnection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

bool RawConnection::open(quint16 port, const QHostAddress &from, int timeoutMs)
{
    // A null address skips bind and uses the default source.
    if (!from.isNull() && !m_socket.bind(from))
        return false;
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(timeoutMs);
}

void RawConnection::write(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

bool RawConnection::waitForData(int timeoutMs)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray got = m_socket.readAll();
    m_buffer += got;
    return !got.isEmpty();
}

std::optional<RawConnection::Answer> RawConnection::readAnswer(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        m_buffer += m_socket.readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            Answer answer;
            answer.head = m_buffer.left(end + 4);
            // The status comes from bytes 9 to 11 of the status line; for example, "HTTP/1.1 204
            // No Content" gives 204.
            answer.status = answer.head.mid(9, 3).toInt();
            qint64 length = 0;
            for (const QByteArray &line : answer.head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // Waits until the whole body has arrived. Bytes after it stay buffered for the next
            // answer.
            if (m_buffer.size() >= end + 4 + length) {
                answer.body = m_buffer.mid(end + 4, length);
                m_buffer.remove(0, end + 4 + length);
                return answer;
            }
        }
        if (deadline.hasExpired() ||
            !waitForData(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    return std::nullopt;
}

bool RawConnection::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // Reading first also wakes a socket whose full buffer had paused it.
        m_buffer += m_socket.readAll();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_buffer += m_socket.readAll();
    // The result is true once the socket has left the connected state, whether or not the deadline
    // has passed.
    return m_socket.state() != QAbstractSocket::ConnectedState;
}
