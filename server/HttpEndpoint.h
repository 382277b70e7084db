#pragma once

#include <QAbstractHttpServer>

namespace corvalen::server {

class CorvalenServer;

// Reads requests off the sockets, hands them to the server's dispatch and
// writes the answers; logs one line per request (method, path, status, ms).
class HttpEndpoint : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit HttpEndpoint(CorvalenServer &server);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void acceptPendingSockets();
    CorvalenServer &m_server;
};

} // namespace corvalen::server
