#pragma once

#include "voice/livekit/livekit_signal.pb.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <optional>

// LiveKit's signalling connection: a WebSocket at <url>/rtc carrying one
// binary SignalRequest or SignalResponse per frame. Lives on the main thread
// (QWebSocket delivers there), so every signal below is emitted there.
//
// After the JoinResponse it keeps the connection alive with ping_req every
// ping interval; when nothing arrives for the ping time-out the connection
// counts as lost.
class SignalClient : public QObject {
    Q_OBJECT
public:
    // The protocol version we announce: the /rtc path with two peer
    // connections, trickle ICE, ping_req/pong_resp keep-alive.
    static constexpr int kProtocolVersion = 9;

    explicit SignalClient(QObject *parent = nullptr);
    ~SignalClient() override;

    // The WebSocket address for `url` (ws, wss, http or https, with or
    // without a path) and `token`.
    // With `resumeSid`: the address that resumes that participant's session.
    static QUrl rtcUrl(const QUrl &url, const QString &token, const QString &resumeSid = {});

    // Opens the connection; joined() or closed() follows.
    void connectTo(const QUrl &url, const QString &token);
    // Opens a connection that resumes the session of participant `sid`
    // (after the previous connection was lost); resumed() or closed()
    // follows. A server that no longer knows the session refuses it, or
    // answers with a join: both close this connection as lost.
    void resume(const QUrl &url, const QString &token, const QString &sid, int pingIntervalSeconds,
                int pingTimeoutSeconds);
    // Sends LeaveRequest and closes; emits nothing more.
    void leave();
    bool isOpen() const { return m_joined; }
    // Whether the connection ended because it was lost after joining (not
    // refused, not left, not closed by the server): worth a rejoin.
    bool wasLost() const { return m_lost; }
    QString lostReason() const { return m_lostReason; }
    // Whether the server ended the session when it asked to reconnect: a
    // resume cannot work then, only a new join.
    bool sessionEnded() const { return m_sessionEnded; }
    int pingIntervalSeconds() const { return m_pingIntervalSeconds; }
    int pingTimeoutSeconds() const { return m_pingTimeoutSeconds; }

    void send(const livekit::SignalRequest &request);
    void sendOffer(const QString &sdp, quint32 id);
    void sendAnswer(const QString &sdp, quint32 id);
    void sendCandidate(livekit::SignalTarget target, const QString &candidate, const QString &mid,
                       int mlineIndex);
    void sendAddTrack(const livekit::AddTrackRequest &request);
    void sendMute(const QString &trackSid, bool muted);
    // Asks for a received video track at about `size` (device pixels), or
    // for nothing of it while `disabled`.
    void sendTrackSettings(const QString &trackSid, bool disabled, QSize size);

signals:
    void joined(const livekit::JoinResponse &join);
    void resumed(const livekit::ReconnectResponse &response);
    void offerReceived(const QString &sdp, quint32 id);
    void answerReceived(const QString &sdp, quint32 id);
    void candidateReceived(livekit::SignalTarget target, const QString &candidate,
                           const QString &mid, int mlineIndex);
    void participantsUpdated(const livekit::ParticipantUpdate &update);
    void trackPublished(const livekit::TrackPublishedResponse &response);
    void trackUnpublished(const QString &trackSid);
    void speakersChanged(const livekit::SpeakersChanged &speakers);
    void muteRequested(const QString &trackSid, bool muted);
    // A newer token for later connections to this room.
    void tokenRefreshed(const QString &token);
    // The server refused to publish the track with this client id.
    void addTrackRefused(const QString &cid, const QString &reason);
    // The server ended the session (LeaveRequest) or the connection was lost
    // or refused; `error` is the user-facing text, empty for a plain leave.
    void closed(const QString &error);

private:
    void onBinaryMessage(const QByteArray &data);
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void sendPing();
    void finish(const QString &error, bool lost = false);
    void armTimeout(int seconds);
    void startKeepAlive(int intervalSeconds, int timeoutSeconds);

    QWebSocket m_socket;
    QTimer m_pingTimer;
    QTimer m_timeoutTimer;
    bool m_joined = false;
    bool m_finished = false;
    bool m_lost = false;
    bool m_resuming = false;
    bool m_sessionEnded = false;
    QString m_lostReason;
    int m_pingIntervalSeconds = 5;
    int m_pingTimeoutSeconds = 15;
};
