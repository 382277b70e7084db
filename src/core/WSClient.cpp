#include "core/WSClient.h"

#include "core/AppInfo.h"
#include "core/Clock.h"
#include "core/WSProtocol.h"
#include "core/WSSocketState.h"

#include <QWebSocket>

#include <utility>

// Suspends the loop for the reconnect delay on the client's clock.
struct WSClient::ReconnectWait {
    WSClient *client;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> loop)
    {
        client->m_waitingLoop = loop;
        client->m_reconnect =
            client->m_clock->after(kReconnectDelay, client, [c = client] { c->resumeLoop(); });
    }
    void await_resume() const noexcept {}
};

WSClient::WSClient(TextProvider tokenProvider, TextProvider baseURLProvider, QObject *parent,
                   Clock *clock)
    : QObject(parent), m_tokenProvider(std::move(tokenProvider)),
      m_baseURLProvider(std::move(baseURLProvider)),
      m_ownClock(clock ? nullptr : std::make_unique<SystemClock>()),
      m_clock(clock ? clock : m_ownClock.get())
{
}

WSClient::~WSClient()
{
    // The loop holds m_alive: once false it returns without touching this
    // object when its current wait ends.
    *m_alive = false;
    m_running = false;
    if (m_socket) {
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    // A loop waiting to reconnect ends now instead of when the delay is over.
    if (m_reconnect)
        m_reconnect->cancel();
    resumeLoop();
}

void WSClient::resumeLoop()
{
    m_reconnect.reset();
    if (const std::coroutine_handle<> loop = std::exchange(m_waitingLoop, {}))
        loop.resume();
}

void WSClient::start()
{
    if (m_running)
        return;
    m_running = true;
    run();
}

QCoro::Task<> WSClient::run()
{
    const std::shared_ptr<bool> alive = m_alive;
    while (*alive && m_running) {
        co_await connectAndReceive();
        if (!*alive)
            co_return;
        setConnected(false);
        if (m_socket) {
            QWebSocket *socket = m_socket;
            m_socket = nullptr;
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            socket->deleteLater();
        }
        co_await ReconnectWait{this};
        if (!*alive)
            co_return;
    }
}

QCoro::Task<> WSClient::connectAndReceive()
{
    const std::optional<QString> server = m_baseURLProvider ? m_baseURLProvider() : std::nullopt;
    if (!server)
        co_return; // not authenticated: try again after the wait
    const std::optional<QString> token = m_tokenProvider ? m_tokenProvider() : std::nullopt;
    if (!token)
        co_return;
    const std::optional<QUrl> url =
        WSProtocol::address(*server, *token, AppInfo::version(), AppInfo::platformName());
    if (!url)
        co_return;

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { deliver(text.toUtf8()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &bytes) { deliver(bytes); });
    socket->open(*url);
    // Connected from the moment the socket is started; a refused handshake
    // ends the attempt like a dropped connection.
    setConnected(true);

    co_await WSSocketState(socket, [](QAbstractSocket::SocketState state) {
        return state == QAbstractSocket::UnconnectedState;
    });
}

void WSClient::deliver(const QByteArray &frame)
{
    const std::optional<WSProtocol::Envelope> envelope = WSProtocol::parse(frame);
    if (!envelope || !onEvent)
        return;
    onEvent(envelope->type, envelope->data);
}

void WSClient::send(const QString &type, const QJsonObject &data)
{
    if (!m_socket || !m_connected)
        return;
    writeFrame(m_socket, WSProtocol::encode(type, data));
}

void WSClient::writeFrame(QWebSocket *socket, const QByteArray &frame)
{
    // Written as its own job, after the caller has returned. A frame sent
    // while the opening handshake is still running waits for it; a failed
    // write is neither retried nor reported. Both waits belong to the socket:
    // a socket that goes away takes its unwritten frames along.
    QMetaObject::invokeMethod(
        socket,
        [socket, frame] {
            switch (socket->state()) {
            case QAbstractSocket::ConnectedState:
                socket->sendBinaryMessage(frame);
                break;
            case QAbstractSocket::UnconnectedState:
                break;
            default:
                QObject::connect(
                    socket, &QWebSocket::connected, socket,
                    [socket, frame] { socket->sendBinaryMessage(frame); },
                    Qt::SingleShotConnection);
            }
        },
        Qt::QueuedConnection);
}

void WSClient::setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    m_connected = connected;
    emit isConnectedChanged();
}
