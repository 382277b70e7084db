#include "server/HttpConnection.h"

#include "server/CorvalenServer.h"
#include "server/HttpEndpoint.h"

#include <QFile>
#include <QTcpSocket>

namespace corvalen::server {

namespace {
// A response body is fed to the socket in pieces of this size, and the next
// pipelined request waits while more than this is still unsent.
constexpr qint64 kWriteChunk = 256 * 1024;
// A refused body that is being thrown away must keep coming at least this often.
constexpr int kDrainStallMs = 3000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return status < 400 ? "OK" : "Error";
    }
}
} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, HttpEndpoint &endpoint)
    : QObject(socket), m_socket(socket), m_endpoint(endpoint)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HttpConnection::onDeadline);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_file)
            pumpFile();
        else if (m_state == State::Head)
            process(); // a pipelined request may have waited for the output to drain
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { m_socket->deleteLater(); });
    // A connection that never completes a first request head is cut off too.
    armHeadDeadline();
    process();
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::armHeadDeadline()
{
    m_headStarted = true;
    m_clock.start();
    m_deadline.start(m_endpoint.config().headerTimeoutMs);
}

void HttpConnection::armIdle()
{
    m_headStarted = false;
    m_deadline.start(m_endpoint.config().idleTimeoutMs);
}

void HttpConnection::onDeadline()
{
    switch (m_state) {
    case State::Head:
        if (m_socket->bytesAvailable() > 0) {
            refuse(408, QStringLiteral("The request head did not arrive in time"));
            return;
        }
        // An idle keep-alive connection, or one that never sent anything.
        m_state = State::Closing;
        m_socket->disconnectFromHost();
        return;
    case State::Body:
        refuse(408, QStringLiteral("The request body stalled"));
        return;
    case State::Closing:
        if (m_drainLeft > 0)
            m_socket->abort(); // the refused body stalled
        return;
    case State::Busy:
        return;
    }
}

void HttpConnection::process()
{
    if (m_state == State::Closing && m_drainLeft > 0) {
        drain();
        return;
    }
    while (m_state == State::Head || m_state == State::Body) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Answers go out in order and a slow reader holds back what it asks next.
        if (m_state == State::Head && (m_file || m_socket->bytesToWrite() > kWriteChunk))
            return;
        const bool progressed = m_state == State::Head ? readHead() : readBody();
        if (!progressed)
            return;
    }
}

bool HttpConnection::readHead()
{
    if (m_socket->bytesAvailable() <= 0)
        return false;
    if (!m_headStarted)
        armHeadDeadline(); // the first byte of a new request starts its deadline
    QByteArray peeked = m_socket->peek(kMaxHeadBytes);
    // Blank lines between requests are tolerated.
    qsizetype skip = 0;
    while (skip + 1 < peeked.size() && peeked[skip] == '\r' && peeked[skip + 1] == '\n')
        skip += 2;
    if (skip > 0) {
        m_socket->read(skip);
        return true;
    }
    const qsizetype end = findHeadEnd(peeked);
    if (end < 0) {
        if (peeked.size() >= kMaxHeadBytes)
            refuse(431,
                   QStringLiteral("The request head is larger than %1 bytes").arg(kMaxHeadBytes));
        return false;
    }
    HttpHeadResult parsed = parseHttpHead(peeked.left(end));
    if (!parsed.head) {
        m_socket->read(end);
        refuse(parsed.status, parsed.error);
        return false;
    }
    m_head = std::move(*parsed.head);
    Request request = requestFromHead();
    CorvalenServer &server = m_endpoint.server();

    if (m_head.path == QLatin1String("/ws")) {
        if (auto refusal = server.checkUpgrade(request)) {
            m_socket->read(end);
            m_state = State::Busy;
            m_head.keepAlive = false;
            finish(*refusal);
            return false;
        }
        // The request stays unread: the WebSocket server reads it again.
        HttpEndpoint::logLine(m_head.method, m_head.path, 101, m_clock.elapsed());
        m_deadline.stop();
        m_state = State::Closing;
        m_socket->disconnect(this);
        QTcpSocket *socket = m_socket;
        HttpEndpoint &endpoint = m_endpoint;
        setParent(nullptr);
        deleteLater();
        endpoint.handOverToWebSocket(socket);
        return false;
    }

    m_socket->read(end);
    std::optional<Response> refusal;
    const qint64 limit = server.bodyLimit(request, refusal);
    if (!refusal && m_head.contentLength > limit)
        refusal = server.bodyTooLarge(request);
    if (refusal) {
        // The body is never taken in: the connection cannot be used again.
        if (m_head.contentLength > 0) {
            m_head.keepAlive = false;
            // A body too large is read on and thrown away, so that the
            // sender gets to read why; an unauthenticated one is not.
            if (refusal->status == 413)
                m_drainLeft = m_head.contentLength;
        }
        m_state = State::Busy;
        finish(*refusal);
        return false;
    }
    if (m_head.expectContinue && m_head.contentLength > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_body.clear();
    m_state = State::Body;
    // While the body arrives it must keep moving.
    m_deadline.start(m_endpoint.config().headerTimeoutMs);
    return true;
}

bool HttpConnection::readBody()
{
    const qint64 missing = m_head.contentLength - m_body.size();
    if (missing > 0) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            return false;
        m_body += m_socket->read(qMin(missing, available));
        m_deadline.start(m_endpoint.config().headerTimeoutMs);
        if (m_body.size() < m_head.contentLength)
            return false;
    }
    dispatch();
    return m_state == State::Head;
}

Request HttpConnection::requestFromHead() const
{
    Request request;
    request.method = m_head.method;
    request.path = m_head.path;
    request.query = m_head.query;
    request.headers = m_head.headers;
    request.peerAddress = m_socket->peerAddress().toString();
    return request;
}

void HttpConnection::dispatch()
{
    m_state = State::Busy;
    m_deadline.stop();
    Request request = requestFromHead();
    request.body = std::move(m_body);
    m_body = QByteArray();
    const Response response = m_endpoint.server().dispatch(request);
    if (response.deferred) {
        // Later requests on this connection wait: answers keep their order.
        QPointer<HttpConnection> self(this);
        response.deferred([self](Response late) {
            if (self)
                self->finish(late);
        });
        return;
    }
    finish(response);
}

void HttpConnection::refuse(int status, const QString &message)
{
    m_state = State::Busy;
    m_head.keepAlive = false;
    if (m_head.method.isEmpty())
        m_head.method = QStringLiteral("-");
    finish(Response::error(status, message));
}

void HttpConnection::finish(const Response &response)
{
    if (m_state != State::Busy)
        return;
    HttpEndpoint::logLine(m_head.method.isEmpty() ? QStringLiteral("-") : m_head.method,
                          m_head.path, response.status, m_clock.elapsed());
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_state = State::Closing;
        return;
    }
    const bool close = !m_head.keepAlive;
    writeResponse(response, close);
    m_head = HttpHead();
    if (close) {
        m_state = State::Closing;
        if (m_drainLeft > 0) {
            // Read on until the refused body is over; a peer that stops
            // sending it is cut off like a stalled body, and none is drained
            // for longer than an idle connection would be kept.
            m_deadline.start(kDrainStallMs);
            QTimer::singleShot(m_endpoint.config().idleTimeoutMs, m_socket,
                               [socket = m_socket] { socket->abort(); });
            drain();
            return;
        }
        if (!m_file)
            m_socket->disconnectFromHost();
        else
            m_closeAfterFile = true;
        // A peer that never reads the answer does not keep the connection.
        QTimer::singleShot(m_endpoint.config().headerTimeoutMs, m_socket,
                           [socket = m_socket] { socket->abort(); });
        return;
    }
    m_state = State::Head;
    armIdle();
    // Requests already buffered (pipelined) are taken after this turn.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

void HttpConnection::drain()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available > 0) {
        const qint64 skipped = m_socket->skip(qMin(available, m_drainLeft));
        if (skipped > 0)
            m_drainLeft -= skipped;
        m_deadline.start(kDrainStallMs);
    }
    if (m_drainLeft <= 0) {
        m_deadline.stop();
        m_socket->disconnectFromHost();
    }
}

void HttpConnection::writeResponse(const Response &response, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    qint64 length = response.body.size();
    if (!response.bodyFile.isEmpty()) {
        auto file = std::make_unique<QFile>(response.bodyFile);
        if (file->open(QIODevice::ReadOnly)) {
            length = file->size();
            m_file = std::move(file);
        }
    }
    out += "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    if (!m_file)
        out += response.body;
    m_socket->write(out);
    if (m_file)
        pumpFile();
}

void HttpConnection::pumpFile()
{
    while (m_file && m_socket->bytesToWrite() < kWriteChunk) {
        const QByteArray piece = m_file->read(kWriteChunk);
        if (piece.isEmpty()) {
            m_file.reset();
            if (m_closeAfterFile)
                m_socket->disconnectFromHost();
            else
                QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
            return;
        }
        m_socket->write(piece);
    }
}

} // namespace corvalen::server
