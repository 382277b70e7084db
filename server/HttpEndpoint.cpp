#include "server/HttpEndpoint.h"

#include "server/CorvalenServer.h"
#include "server/HttpConnection.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <sys/resource.h>

namespace corvalen::server {

namespace {
// Descriptors kept free for the database, files being served and logs.
constexpr rlim_t kReservedDescriptors = 64;

int descriptorBudget()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    return limit.rlim_cur > kReservedDescriptors
               ? static_cast<int>(qMin<rlim_t>(limit.rlim_cur - kReservedDescriptors, 1 << 20))
               : 1;
}

// Control characters and backslashes are escaped, so a path can never start
// a forged log line or hide part of one.
QByteArray printable(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\')
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}
} // namespace

HttpEndpoint::HttpEndpoint(CorvalenServer &server, const ServerConfig &config)
    : m_server(server), m_config(config),
      m_ws(QStringLiteral("corvalen-server"), QWebSocketServer::NonSecureMode)
{
    m_maxOpen = qMin(config.maxConnections, descriptorBudget());
    m_tcp.setMaxPendingConnections(128);
    connect(&m_tcp, &QTcpServer::newConnection, this, &HttpEndpoint::acceptPending);
    // Out of descriptors: stop accepting for a moment instead of spinning on
    // a listening socket that stays readable.
    connect(&m_tcp, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        m_tcp.pauseAccepting();
        QTimer::singleShot(100, this, [this] { m_tcp.resumeAccepting(); });
    });
    connect(&m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (m_ws.hasPendingConnections()) {
            QWebSocket *socket = m_ws.nextPendingConnection();
            if (!socket)
                continue;
            // The WebSocket does not own the TCP socket it runs on: it goes
            // with it, which also frees the connection's place.
            QTcpSocket *transport =
                m_upgrading.take(qMakePair(socket->peerAddress().toString(), socket->peerPort()));
            if (transport) {
                connect(socket, &QObject::destroyed, transport, &QObject::deleteLater);
                if (auto *place = transport->findChild<ConnectionPlace *>(
                        QString(), Qt::FindDirectChildrenOnly))
                    place->setParent(socket);
            }
            m_server.acceptSocket(socket, transport);
        }
    });
}

HttpEndpoint::~HttpEndpoint() = default;

ConnectionPlace::ConnectionPlace(HttpEndpoint *endpoint, QString address, QObject *holder)
    : QObject(holder), m_endpoint(endpoint), m_address(std::move(address))
{
}

ConnectionPlace::~ConnectionPlace()
{
    if (m_endpoint)
        m_endpoint->release(m_address);
}

void HttpEndpoint::release(const QString &address)
{
    --m_open;
    if (--m_openPerAddress[address] <= 0)
        m_openPerAddress.remove(address);
}

bool HttpEndpoint::listen(const QHostAddress &host, quint16 port, QString *error)
{
    if (m_tcp.listen(host, port))
        return true;
    if (error)
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(host.toString())
                     .arg(port)
                     .arg(m_tcp.errorString());
    return false;
}

void HttpEndpoint::acceptPending()
{
    while (QTcpSocket *socket = m_tcp.nextPendingConnection())
        admit(socket);
}

void HttpEndpoint::admit(QTcpSocket *socket)
{
    const QString address = socket->peerAddress().toString();
    if (m_open >= m_maxOpen ||
        m_openPerAddress.value(address) >= m_config.maxConnectionsPerAddress) {
        // Refused at once: the socket is answered and gone, nothing is kept.
        const Response refusal = Response::error(503, QStringLiteral("Too many connections"));
        socket->write("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(refusal.body.size()) + "\r\n\r\n" + refusal.body);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        else
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
        return;
    }
    ++m_open;
    ++m_openPerAddress[address];
    // Held by the socket, and by the WebSocket if it becomes one: the place
    // is freed when the last of them goes.
    new ConnectionPlace(this, address, socket);
    // Unread data beyond this stays in the kernel: the peer is slowed down.
    socket->setReadBufferSize(64 * 1024);
    new HttpConnection(socket, *this);
}

void HttpEndpoint::handOverToWebSocket(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const auto key = qMakePair(socket->peerAddress().toString(), socket->peerPort());
    m_upgrading.insert(key, socket);
    // A handshake that fails never becomes a WebSocket: the socket goes when it closes.
    connect(socket, &QTcpSocket::disconnected, this, [this, key, socket] {
        if (m_upgrading.value(key) == socket) {
            m_upgrading.remove(key);
            socket->deleteLater();
        }
    });
    m_ws.handleConnection(socket);
    // The upgrade request is already buffered: no new readyRead would come.
    QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

void HttpEndpoint::logLine(const QString &method, const QString &path, int status, qint64 ms)
{
    // Path only: queries may carry tokens, bodies may carry passwords.
    const QString shown = path.size() > 200 ? path.left(200) + QStringLiteral("...") : path;
    std::fprintf(stderr, "%s %s %d %lldms\n", printable(method).constData(),
                 printable(shown).constData(), status, static_cast<long long>(ms));
    std::fflush(stderr);
}

} // namespace corvalen::server
