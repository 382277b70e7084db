/*
 * Wraps a QWebSocket in a test client whose calls block until done. Every text frame received is
 * parsed as JSON and stored as a type/d event in a buffer. Each wait spins a local QEventLoop
 * until its condition holds or a timer ends it. waitFor removes the event it returns, so each
 * received event is handed out at most once.
 */
#include "WsTestClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

WsTestClient::WsTestClient()
{
    // Only text frames are recorded. A frame that is not a JSON object is still stored, with an
    // empty type and an empty d.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        m_events.append(
            {o.value(QStringLiteral("type")).toString(), o.value(QStringLiteral("d")).toObject()});
    });
}

WsTestClient::~WsTestClient()
{
    // abort drops the connection at once instead of running a close handshake.
    m_socket.abort();
}

bool WsTestClient::open(const QUrl &baseUrl, const QString &token, int timeoutMs)
{
    QUrl url = baseUrl;
    // Only the scheme and path are replaced, so host and port come from baseUrl. The scheme is
    // always ws, never wss.
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/ws"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("3.0.70"));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("Linux (test)"));
    url.setQuery(query);
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    auto c1 = QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    auto c2 = QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    m_socket.open(url);
    loop.exec();
    // These connections are removed so that later connect or disconnect signals do not target the
    // finished loop.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    // Reads the socket state rather than the way the loop ended, so both a timeout and a refused
    // handshake return false.
    return isConnected();
}

void WsTestClient::send(const QString &type, const QJsonObject &d, bool binary)
{
    const QByteArray frame =
        QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("d"), d}})
            .toJson(QJsonDocument::Compact);
    if (binary)
        m_socket.sendBinaryMessage(frame);
    else
        m_socket.sendTextMessage(QString::fromUtf8(frame));
}

void WsTestClient::sendRaw(const QByteArray &frame)
{
    m_socket.sendBinaryMessage(frame);
}

std::optional<QJsonObject> WsTestClient::waitFor(const QString &type, const Predicate &accept,
                                                 int timeoutMs)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // Queued, so the quit runs after the constructor's handler has appended the event. A frame
    // that arrives before loop.exec still wakes the loop when it starts.
    auto wake = QObject::connect(
        &m_socket, &QWebSocket::textMessageReceived, &loop, [&loop] { loop.quit(); },
        Qt::QueuedConnection);
    std::optional<QJsonObject> found;
    while (true) {
        // Scans oldest first and removes the first match, so repeated calls return matching events
        // in arrival order.
        for (qsizetype i = 0; i < m_events.size(); ++i) {
            if (m_events[i].type == type && (!accept || accept(m_events[i].d))) {
                found = m_events.takeAt(i).d;
                break;
            }
        }
        // The buffer is scanned once more before the deadline is honoured, so an event already
        // buffered is returned even after a timeout.
        if (found || !deadline.isActive())
            break;
        loop.exec();
    }
    QObject::disconnect(wake);
    return found;
}

int WsTestClient::pending(const QString &type) const
{
    int n = 0;
    for (const auto &e : m_events)
        n += e.type == type ? 1 : 0;
    return n;
}

bool WsTestClient::waitClosed(int timeoutMs)
{
    // A socket that is already unconnected counts as closed, without waiting.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    loop.exec();
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}
