#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A WebSocket on a plain blocking socket, outside Qt's event loop: it
// completes its handshake and then reads nothing until told to.
class StalledReader {
public:
    ~StalledReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(quint16 port, const QString &token)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        const QByteArray request =
            "GET /ws?token=" + QUrl::toPercentEncoding(token) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(m_fd, request.constData(), static_cast<size_t>(request.size()), 0) !=
            request.size())
            return false;
        timeval timeout{15, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        QByteArray head;
        char byte = 0;
        while (!head.endsWith("\r\n\r\n") && ::recv(m_fd, &byte, 1, 0) == 1)
            head += byte;
        return head.startsWith("HTTP/1.1 101");
    }

    // Reads everything; true when the server ended the connection (rather
    // than the wait running out).
    bool drainUntilClosed(qint64 *received)
    {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                *received += got;
                continue;
            }
            return got == 0 || errno == ECONNRESET;
        }
    }

    // Reads what has arrived without waiting; true when the server has ended
    // the connection.
    bool closedByServer(qint64 *received)
    {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                *received += got;
                continue;
            }
            return got == 0 || errno == ECONNRESET;
        }
    }

private:
    int m_fd = -1;
};
