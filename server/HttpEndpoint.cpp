#include "server/HttpEndpoint.h"

#include "server/CorvalenServer.h"

#include <QElapsedTimer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <cstdio>

namespace corvalen::server {

namespace {
QString methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OTHER");
    }
}

void logLine(const QString &method, const QString &path, int status, qint64 ms)
{
    // Path only: queries may carry tokens, bodies may carry passwords.
    const QString shown = path.size() > 200 ? path.left(200) + QStringLiteral("...") : path;
    std::fprintf(stderr, "%s %s %d %lldms\n", qPrintable(method), qPrintable(shown), status,
                 static_cast<long long>(ms));
    std::fflush(stderr);
}

Request toRequest(const QHttpServerRequest &r)
{
    Request req;
    req.method = methodName(r.method());
    req.path = r.url().path();
    req.query = r.query();
    for (const auto &h : r.headers())
        req.headers.insert(h.first.toLower(), h.second);
    req.body = r.body();
    return req;
}

void writeResponse(QHttpServerResponder &responder, const Response &response)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    if (!response.contentType.isEmpty())
        responder.writeHeader("Content-Type", response.contentType);
    for (const auto &h : response.headers)
        responder.writeHeader(h.first, h.second);
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
}
QByteArray reasonPhrase(int status)
{
    switch (status) {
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
    case 409:
        return "Conflict";
    default:
        return status < 400 ? "OK" : "Error";
    }
}

// A late answer is written straight to the socket: the request object that a
// responder refers to is gone by then.
void writeRaw(QTcpSocket *socket, const Response &response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    out += response.body;
    socket->write(out);
}
} // namespace

HttpEndpoint::HttpEndpoint(CorvalenServer &server) : m_server(server)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &HttpEndpoint::acceptPendingSockets);
}

bool HttpEndpoint::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QElapsedTimer timer;
    timer.start();
    Request req = toRequest(request);
    if (req.path == QLatin1String("/ws")) {
        // Writing nothing lets the upgrade go ahead; a written 401 refuses it.
        if (auto refusal = m_server.checkUpgrade(req)) {
            auto responder = makeResponder(request, socket);
            refusal->headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
            writeResponse(responder, *refusal);
            logLine(req.method, req.path, refusal->status, timer.elapsed());
            return true;
        }
        // Events are small and latency matters more than packet count.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        logLine(req.method, req.path, 101, timer.elapsed());
        return true;
    }
    const Response response = m_server.dispatch(req);
    if (response.deferred) {
        QPointer<QTcpSocket> target(socket);
        response.deferred([target, timer, method = req.method, path = req.path](Response late) {
            if (target && target->state() == QAbstractSocket::ConnectedState)
                writeRaw(target, late);
            logLine(method, path, late.status, timer.elapsed());
        });
        return true;
    }
    auto responder = makeResponder(request, socket);
    writeResponse(responder, response);
    logLine(req.method, req.path, response.status, timer.elapsed());
    return true;
}

void HttpEndpoint::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    auto responder = makeResponder(request, socket);
    writeResponse(responder, Response::error(404, QStringLiteral("Not found")));
}

void HttpEndpoint::acceptPendingSockets()
{
    while (hasPendingWebSocketConnections()) {
        auto socket = nextPendingWebSocketConnection();
        if (socket)
            m_server.acceptSocket(socket.release());
    }
}

} // namespace corvalen::server
