#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class DelayedJob;
class QWebSocket;

// The realtime connection: one WebSocket kept open for the object's life,
// reconnecting every 3 seconds without limit. Every well-formed incoming event
// goes to onEvent as (type, payload); send() writes one binary frame or drops
// the event while disconnected. The providers are asked before every attempt,
// so a renewed token or a new session is used at the next reconnect.
class WSClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)

public:
    using TextProvider = std::function<std::optional<QString>()>;
    using EventHandler = std::function<void(const QString &type, const QJsonObject &data)>;

    static constexpr std::chrono::milliseconds kReconnectDelay{3000};

    // Without a clock, the reconnect delay runs on the system clock.
    WSClient(TextProvider tokenProvider, TextProvider baseURLProvider, QObject *parent = nullptr,
             Clock *clock = nullptr);
    ~WSClient() override;

    // Receives every incoming event on the main thread, in arrival order.
    EventHandler onEvent;

    // Starts the connection loop; later calls do nothing.
    void start();

    // Sends one event as a binary frame when connected; otherwise drops it.
    void send(const QString &type, const QJsonObject &data);

    bool isConnected() const { return m_connected; }

signals:
    void isConnectedChanged();

private:
    struct ReconnectWait;

    QCoro::Task<> run();
    QCoro::Task<> connectAndReceive();
    static void writeFrame(QWebSocket *socket, const QByteArray &frame);
    void setConnected(bool connected);
    void deliver(const QByteArray &frame);
    void resumeLoop();

    TextProvider m_tokenProvider;
    TextProvider m_baseURLProvider;
    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock;
    // The armed reconnect delay and the loop suspended in it.
    std::shared_ptr<DelayedJob> m_reconnect;
    std::coroutine_handle<> m_waitingLoop;
    QPointer<QWebSocket> m_socket;
    bool m_running = false;
    bool m_connected = false;
    // Shared with the loop, which outlives neither check: cleared on destruction.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
