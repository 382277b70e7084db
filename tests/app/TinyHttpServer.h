/*
 * Serves each connection one request: bytes are buffered per socket until the blank line that ends
 * the headers, the path is taken from the request line, counted, and looked up in the reply table,
 * with a 404 for unknown paths. The method and any request body are not looked at. A hanging reply
 * is counted but never written, which leaves the client to time out; any other reply is sent with
 * Content-Length and Connection: close before the socket is shut.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A real HTTP/1.1 server on a loopback port chosen by the system, answering
// GET requests from a table of canned replies and counting the requests.
class TinyHttpServer : public QObject {
public:
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/octet-stream";
        QByteArray body;
        bool hang = false; // never answer (for time-outs)
    };

    TinyHttpServer()
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const
    {
        // The path is appended as given, so it must start with a slash.
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }

    void set(const QString &path, Reply reply) { m_replies[path] = std::move(reply); }
    int requests(const QString &path) const { return m_counts.value(path); }
    int totalRequests() const
    {
        int total = 0;
        for (int n : m_counts)
            total += n;
        return total;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Each socket frees itself once the peer or disconnectFromHost closes it.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { read(socket); });
        }
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // For "GET /a HTTP/1.1" the split gives [GET, /a, HTTP/1.1]; a request line without a
        // space leaves the path empty, counted under "".
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        m_buffers.remove(socket);
        const QString path = requestLine.size() > 1 ? QString::fromUtf8(requestLine[1]) : QString();
        m_counts[path] += 1;
        const Reply reply = m_replies.value(path, Reply{404, "text/plain", "not found", false});
        if (reply.hang)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        response += "Content-Type: " + reply.contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        response += reply.body;
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QString, Reply> m_replies;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
