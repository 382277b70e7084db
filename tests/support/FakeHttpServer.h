#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTcpSocket;

// A request as the fake server received it.
struct FakeHttpRequest {
    QByteArray method;
    QString target;                       // path and query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QString path() const { return target.section(QLatin1Char('?'), 0, 0); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

struct FakeHttpResponse {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hold = false; // keep the request unanswered until release()

    static FakeHttpResponse json(int status, const QByteArray &body)
    {
        return {status, body, {{"Content-Type", "application/json"}}, false};
    }
    static FakeHttpResponse redirect(int status, const QByteArray &location)
    {
        return {status, {}, {{"Location", location}}, false};
    }
    static FakeHttpResponse held() { return {0, {}, {}, true}; }
};

// A scriptable HTTP/1.1 server on loopback for tests: records every request
// and answers what the test's routes say (404 when no route matches).
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    explicit FakeHttpServer(const QHostAddress &address = QHostAddress::LocalHost,
                            QObject *parent = nullptr);
    ~FakeHttpServer() override;

    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // Answers every request with this method and path (no query) until replaced.
    void route(const QByteArray &method, const QString &path, FakeHttpResponse response);
    // Answers the next matching request only; queued answers come before route().
    void routeOnce(const QByteArray &method, const QString &path, FakeHttpResponse response);
    // Decides every answer the routes do not cover.
    void setFallback(std::function<FakeHttpResponse(const FakeHttpRequest &)> handler);

    const QList<FakeHttpRequest> &requests() const { return m_requests; }
    int count(const QByteArray &method, const QString &path) const;
    qsizetype heldCount() const { return m_held.size(); }
    // Answers the oldest held request.
    void release(const FakeHttpResponse &response);

signals:
    void requestReceived(const FakeHttpRequest &request);

private:
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const FakeHttpResponse &response);
    FakeHttpResponse responseFor(const FakeHttpRequest &request);

    QTcpServer m_server;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QMap<QString, FakeHttpResponse> m_routes;
    QMap<QString, QList<FakeHttpResponse>> m_once;
    std::function<FakeHttpResponse(const FakeHttpRequest &)> m_fallback;
    QList<FakeHttpRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_held;
};
