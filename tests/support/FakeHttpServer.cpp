/*
 * Serves scripted HTTP/1.1 answers on a loopback QTcpServer for tests. Bytes from each connection
 * collect in a per-socket buffer until a whole request is there. onReadyRead then parses it,
 * records it and asks responseFor for an answer, trying one-shot answers first, then fixed routes,
 * then the fallback, then a JSON 404. Each answer closes the connection; a held answer parks the
 * socket in m_held until release() writes to it.
 */
#include "FakeHttpServer.h"

#include <QTcpSocket>

namespace {

// route() and responseFor() both build the key here, so they match; an example key is "GET
// /api/v1/me".
QString key(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + QLatin1Char(' ') + path;
}

// Any status not listed here is written with the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(const QHostAddress &address, QObject *parent) : QObject(parent)
{
    // Several connections may be queued before the signal is handled, so all pending ones are
    // drained. Each socket is a child of m_server, which the destructor relies on to find it.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // Dropping the buffer on disconnect keeps m_buffers from growing with closed sockets.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
    // Port 0 lets the system pick a free port; port() and baseUrl() read the chosen one back.
    m_server.listen(address, 0);
}

FakeHttpServer::~FakeHttpServer()
{
    // Sockets report their disconnection while being destroyed: detach first.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        // disconnect(this) removes every lambda that has this object as its context, so the
        // disconnected handler cannot reach m_buffers during destruction.
        socket->disconnect(this);
        delete socket;
    }
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(port());
}

void FakeHttpServer::route(const QByteArray &method, const QString &path, FakeHttpResponse response)
{
    m_routes.insert(key(method, path), std::move(response));
}

void FakeHttpServer::routeOnce(const QByteArray &method, const QString &path,
                               FakeHttpResponse response)
{
    m_once[key(method, path)].append(std::move(response));
}

void FakeHttpServer::setFallback(std::function<FakeHttpResponse(const FakeHttpRequest &)> handler)
{
    m_fallback = std::move(handler);
}

int FakeHttpServer::count(const QByteArray &method, const QString &path) const
{
    int n = 0;
    // Uses path(), so query strings are ignored; each request whose method and path both match
    // adds 1.
    for (const auto &r : m_requests)
        n += r.method == method && r.path() == path;
    return n;
}

void FakeHttpServer::release(const FakeHttpResponse &response)
{
    // Held sockets that have since closed read as null through QPointer and are dropped. The first
    // live one gets the answer, so at most one request is answered per call.
    while (!m_held.isEmpty()) {
        QPointer<QTcpSocket> socket = m_held.takeFirst();
        if (socket) {
            answer(socket, response);
            return;
        }
    }
}

FakeHttpResponse FakeHttpServer::responseFor(const FakeHttpRequest &request)
{
    const QString k = key(request.method, request.path());
    auto once = m_once.find(k);
    // A queue emptied by earlier takeFirst calls stays in m_once, so the isEmpty check is needed
    // before falling through to route().
    if (once != m_once.end() && !once->isEmpty())
        return once->takeFirst();
    auto it = m_routes.constFind(k);
    if (it != m_routes.constEnd())
        return *it;
    if (m_fallback)
        return m_fallback(request);
    return FakeHttpResponse::json(404, R"({"error":"not found"})");
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    // The buffer persists across calls because data can arrive in pieces, and the loop handles
    // several requests that arrive in one read.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Lines are split on LF alone, and trimming strips the CR of each CRLF. Header names are
        // lowercased to match FakeHttpRequest::header().
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        FakeHttpRequest request;
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = QString::fromLatin1(start.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length reads as 0. Example: 100 header bytes and Content-Length 20
        // need 124 buffered bytes; with fewer, the function waits for the next readyRead.
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        // The request is recorded before its answer is chosen, and the signal comes after, so a
        // requestReceived handler sees it counted and, when held, can already release() it.
        m_requests.append(request);
        const FakeHttpResponse response = responseFor(request);
        if (response.hold)
            m_held.append(socket);
        else
            answer(socket, response);
        emit requestReceived(request);
    }
}

void FakeHttpServer::answer(QTcpSocket *socket, const FakeHttpResponse &response)
{
    // Content-Length is computed from the body, so routes never set it. Connection: close and
    // disconnectFromHost make the client open a new connection for each request.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}
