#pragma once

#include "server/HttpTypes.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocketServer>

class QTcpSocket;

namespace corvalen::server {

class CorvalenServer;
struct ServerConfig;

class HttpEndpoint;

// One admitted connection's place under the caps, freed when destroyed.
class ConnectionPlace : public QObject {
    Q_OBJECT
public:
    ConnectionPlace(HttpEndpoint *endpoint, QString address, QObject *holder);
    ~ConnectionPlace() override;

private:
    QPointer<HttpEndpoint> m_endpoint;
    QString m_address;
};

// The listening side: admits connections within the caps (in total and per
// address), runs an HttpConnection for each, hands "/ws" upgrades to the
// realtime hub, and logs one line per request (method, path, status, ms).
class HttpEndpoint : public QObject {
    Q_OBJECT
public:
    HttpEndpoint(CorvalenServer &server, const ServerConfig &config);
    ~HttpEndpoint() override;

    bool listen(const QHostAddress &host, quint16 port, QString *error);
    quint16 port() const { return m_tcp.serverPort(); }

    CorvalenServer &server() { return m_server; }
    const ServerConfig &config() const { return m_config; }
    // Passes a socket whose unread data starts with an accepted upgrade request.
    void handOverToWebSocket(QTcpSocket *socket);

    void release(const QString &address);
    static void logLine(const QString &method, const QString &path, int status, qint64 ms);

private:
    void acceptPending();
    void admit(QTcpSocket *socket);

    CorvalenServer &m_server;
    const ServerConfig &m_config;
    // Declared before the listeners: connections still open at shutdown are
    // their children and give their places back here as they go.
    int m_open = 0;
    int m_maxOpen = 0;
    QHash<QString, int> m_openPerAddress;
    QHash<QPair<QString, quint16>, QTcpSocket *> m_upgrading; // handed over, handshake running
    QTcpServer m_tcp;
    QWebSocketServer m_ws;
};

} // namespace corvalen::server
