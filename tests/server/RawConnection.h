#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include <optional>

// A plain TCP client for what an HTTP library would not send: partial heads,
// huge declared bodies, pipelined requests, a peer that stops reading.
class RawConnection {
public:
    struct Answer {
        int status = 0;
        QByteArray head;
        QByteArray body;
    };

    // Connects to 127.0.0.1:port, from `from` when given (another loopback address).
    bool open(quint16 port, const QHostAddress &from = {}, int timeoutMs = 5000);
    void write(const QByteArray &bytes);
    // Reads one complete answer (head and Content-Length body).
    std::optional<Answer> readAnswer(int timeoutMs = 10000);
    // True once the server closed the connection (everything sent before is kept).
    bool waitClosed(int timeoutMs = 10000);
    QByteArray received() const { return m_buffer; }
    QTcpSocket &socket() { return m_socket; }

private:
    bool waitForData(int timeoutMs);
    QTcpSocket m_socket;
    QByteArray m_buffer;
};
