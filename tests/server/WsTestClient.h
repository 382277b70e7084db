#pragma once

#include <QJsonObject>
#include <QList>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <optional>

// A realtime client for tests: connects with a token, keeps every event it
// receives, and waits for the ones a test expects.
class WsTestClient {
public:
    struct Event {
        QString type;
        QJsonObject d;
    };
    using Predicate = std::function<bool(const QJsonObject &)>;

    WsTestClient();
    ~WsTestClient();

    // True once the handshake succeeded; false when refused or timed out.
    bool open(const QUrl &baseUrl, const QString &token, int timeoutMs = 5000);
    void send(const QString &type, const QJsonObject &d, bool binary = true);
    void sendRaw(const QByteArray &frame);
    // The first unconsumed event of `type` that satisfies `accept`; consumed.
    std::optional<QJsonObject> waitFor(const QString &type, const Predicate &accept = {},
                                       int timeoutMs = 5000);
    // Forgets every event received so far.
    void clear() { m_events.clear(); }
    // Events of `type` received so far and not consumed.
    int pending(const QString &type) const;
    // Waits until the socket is closed by the peer.
    bool waitClosed(int timeoutMs = 5000);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<Event> m_events;
};
