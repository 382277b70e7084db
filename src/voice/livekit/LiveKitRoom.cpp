#include "voice/livekit/LiveKitRoom.h"

#include "voice/livekit/GstSupport.h"
#include "voice/livekit/IceServers.h"
#include "voice/livekit/LiveKitRoomSupport.h"
#include "voice/livekit/ReconnectPolicy.h"
#include "voice/livekit/SignalClient.h"
#include "voice/livekit/TurnTlsTunnel.h"
#include "voice/livekit/WebRtcPeer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

// The signalling session: joining, the connection's life, rejoining after a
// loss and leaving.

using namespace livekitroom;

namespace livekitroom {

TrackSource sourceOf(livekit::TrackSource source)
{
    switch (source) {
    case livekit::CAMERA:
        return TrackSource::Camera;
    case livekit::MICROPHONE:
        return TrackSource::Microphone;
    case livekit::SCREEN_SHARE:
        return TrackSource::ScreenShareVideo;
    case livekit::SCREEN_SHARE_AUDIO:
        return TrackSource::ScreenShareAudio;
    default:
        return TrackSource::Unknown;
    }
}

QString mediaMissingText(const QString &missing)
{
    return LiveKitRoom::tr("The media engine cannot start: GStreamer lacks %1.").arg(missing);
}

} // namespace livekitroom

namespace {

bool isLoopbackHost(const QUrl &url)
{
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Whether a LiveKit access token (a JWT) stays valid for `marginSeconds`
// more; a token whose expiry cannot be read counts as valid (the server
// decides).
bool tokenValidFor(const QString &token, int marginSeconds)
{
    const QList<QString> parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return true;
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QJsonValue exp = QJsonDocument::fromJson(payload).object().value(QLatin1String("exp"));
    if (!exp.isDouble())
        return true;
    return qint64(exp.toDouble()) > QDateTime::currentSecsSinceEpoch() + marginSeconds;
}

} // namespace

LiveKitRoom::LiveKitRoom(MediaIO io, QObject *parent) : RoomClient(parent), m_io(std::move(io)) {}

LiveKitRoom::~LiveKitRoom()
{
    if (m_signal)
        m_signal->leave();
    teardown();
}

QCoro::Task<MediaResult<void>> LiveKitRoom::connectToRoom(QString url, QString token)
{
    if (m_used)
        co_return MediaError{tr("This room connection was already used.")};
    m_used = true;
    QString missing;
    if (!gstsupport::ensureInitialized(&missing))
        co_return MediaError{mediaMissingText(missing)};
    const QUrl base(url.trimmed());
    if (!base.isValid() || base.host().isEmpty() ||
        !QStringList{QStringLiteral("ws"), QStringLiteral("wss"), QStringLiteral("http"),
                     QStringLiteral("https")}
             .contains(base.scheme()))
        co_return MediaError{tr("The media server address is not valid.")};
    m_loopbackIce = isLoopbackHost(base);

    m_url = base;
    m_token = token;
    m_joinWait = Completion<QString>::make(this);
    auto wait = m_joinWait;
    openSignal();
    m_signal->connectTo(m_url, m_token);
    const QString error = co_await wait->value();
    if (!error.isEmpty())
        co_return MediaError{error};
    co_return {};
}

void LiveKitRoom::openSignal()
{
    m_signal = new SignalClient(this);
    connect(m_signal, &SignalClient::joined, this, &LiveKitRoom::onJoined);
    connect(m_signal, &SignalClient::closed, this, &LiveKitRoom::onSignalClosed);
    connect(m_signal, &SignalClient::participantsUpdated, this,
            &LiveKitRoom::onParticipantsUpdated);
    connect(m_signal, &SignalClient::speakersChanged, this, &LiveKitRoom::onSpeakersChanged);
    connect(m_signal, &SignalClient::offerReceived, this, [this](const QString &sdp, quint32 id) {
        if (!m_subscriber)
            return;
        m_subscriber->answerOffer(sdp, [this, id](const QString &answer) {
            if (m_signal)
                m_signal->sendAnswer(answer, id);
        });
    });
    connect(m_signal, &SignalClient::answerReceived, this, [this](const QString &sdp, quint32 id) {
        // Servers before 1.9.1 answer every offer with id 0: that is the
        // answer to the offer in flight. Two ids that differ mean an answer
        // to an offer we no longer wait for.
        const bool stale = id != 0 && m_offerId != 0 && id != m_offerId;
        if (!m_publisher || stale || (id == 0 && !m_negotiating))
            return;
        m_publisher->applyAnswer(sdp);
        if (m_answerWait)
            m_answerWait->complete({});
    });
    connect(
        m_signal, &SignalClient::candidateReceived, this,
        [this](livekit::SignalTarget target, const QString &candidate, const QString &, int mline) {
            WebRtcPeer *peer = target == livekit::SUBSCRIBER ? m_subscriber : m_publisher;
            if (peer)
                peer->addRemoteCandidate(mline, candidate);
        });
    connect(m_signal, &SignalClient::trackPublished, this,
            [this](const livekit::TrackPublishedResponse &response) {
                if (auto wait = m_addTrackWaits.take(fromStd(response.cid())))
                    wait->complete(response.track());
            });
    connect(m_signal, &SignalClient::addTrackRefused, this,
            [this](const QString &cid, const QString &reason) {
                if (auto wait = m_addTrackWaits.take(cid))
                    wait->complete(
                        MediaError{reason.isEmpty()
                                       ? tr("The media server refused the track.")
                                       : tr("The media server refused the track: %1").arg(reason)});
            });
    connect(m_signal, &SignalClient::muteRequested, this, &LiveKitRoom::onServerMuted);
    connect(m_signal, &SignalClient::trackUnpublished, this, &LiveKitRoom::onServerUnpublished);
    connect(m_signal, &SignalClient::tokenRefreshed, this,
            [this](const QString &token) { m_token = token; });
    connect(m_signal, &SignalClient::resumed, this, [this] {
        // The server kept our participant, its tracks and both peer
        // connections: nobody saw us leave, nothing is published again.
        m_resuming = false;
        m_rejoinAttempt = 0;
        m_lostError.clear();
    });
}

void LiveKitRoom::onJoined(const livekit::JoinResponse &join)
{
    m_localSid = fromStd(join.participant().sid());
    m_localIdentity = fromStd(join.participant().identity());
    m_localName = fromStd(join.participant().name());
    if (m_rejoining) {
        // Whoever left while we were away is gone; the others stay.
        QSet<QString> present;
        for (const auto &other : join.other_participants())
            present.insert(fromStd(other.sid()));
        for (const QString &sid : QList<QString>(m_order)) {
            if (present.contains(sid))
                continue;
            livekit::ParticipantInfo gone = m_remote[sid].info;
            gone.set_state(livekit::ParticipantInfo::DISCONNECTED);
            applyParticipant(gone);
        }
    }
    for (const auto &other : join.other_participants())
        applyParticipant(other);

    m_publisher = new WebRtcPeer(QStringLiteral("publisher"), m_loopbackIce, this);
    m_subscriber = new WebRtcPeer(QStringLiteral("subscriber"), m_loopbackIce, this);
    if (!m_publisher->isValid() || !m_subscriber->isValid()) {
        endWithError(mediaMissingText(QStringLiteral("webrtcbin")));
        return;
    }
    // Networks that block UDP reach the media server only through its TURN
    // servers; the server may insist on them (force relay).
    const IceServerConfig ice = tunnelTurnTls(iceServerConfig(
        join.ice_servers(), join.client_configuration().force_relay() == livekit::ENABLED));
    m_publisher->applyIceServers(ice);
    m_subscriber->applyIceServers(ice);
    for (auto [peer, target] : {std::pair{m_publisher, livekit::PUBLISHER},
                                std::pair{m_subscriber, livekit::SUBSCRIBER}}) {
        connect(peer, &WebRtcPeer::localCandidate, this,
                [this, target](int mline, const QString &mid, const QString &candidate) {
                    if (m_signal)
                        m_signal->sendCandidate(target, candidate, mid, mline);
                });
        connect(peer, &WebRtcPeer::connectionStateChanged, this, [this, peer](int state) {
            if (peer == m_publisher)
                m_publisherState = state;
            if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
                m_mediaWasUp = true;
            if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
                onMediaFailed();
        });
        connect(peer, &WebRtcPeer::failed, this, [this](const QString &message) {
            endWithError(tr("Media failed: %1").arg(message));
        });
    }
    m_subscriber->onRemotePad = [this](GstPad *pad) { linkRemotePad(pad); };
    m_subscriber->onElementMessage = [](GstMessage *message) {
        GstRemoteAudio::recordLevel(message);
    };
    buildPlayback();

    if (m_rejoining) {
        m_rejoining = false;
        m_rejoinAttempt = 0;
        m_lostError.clear();
        restoreLocalTracks(std::exchange(m_rejoinState, {}));
        return;
    }
    m_connected = true;
    if (m_joinWait)
        m_joinWait->complete(QString());
    emit connected();
}

IceServerConfig LiveKitRoom::tunnelTurnTls(IceServerConfig config)
{
    // libnice cannot speak TLS to a TURN server: each turns:// server is
    // reached through a local tunnel that does, as plain TURN over TCP.
    QList<QSslCertificate> extra;
    if (!m_io.turnTlsAuthoritiesFile.isEmpty())
        extra = QSslCertificate::fromPath(m_io.turnTlsAuthoritiesFile);
    for (QString &uri : config.turnServers) {
        QUrl url(uri);
        if (url.scheme() != QLatin1String("turns") || url.host().isEmpty())
            continue;
        auto *tunnel = new TurnTlsTunnel(url.host(), quint16(url.port(443)), extra, this);
        if (!tunnel->isListening()) {
            delete tunnel;
            continue;
        }
        m_tunnels.append(tunnel);
        // The user and credential stay as encoded: "turns://<userinfo>@host…".
        const QString userInfo = uri.mid(8, uri.indexOf(QLatin1Char('@')) - 8);
        uri = QStringLiteral("turn://") + userInfo + QStringLiteral("@127.0.0.1:") +
              QString::number(tunnel->localPort()) + QStringLiteral("?transport=tcp");
    }
    return config;
}

void LiveKitRoom::onSignalClosed(const QString &closedError)
{
    const bool lost = m_signal && m_signal->wasLost();
    if (m_connected && m_resuming) {
        // The server no longer has our session (or did not answer): join anew.
        m_resuming = false;
        if (rejoin())
            return;
    } else if (m_connected && lost && !m_rejoining && !m_signal->sessionEnded() && resume()) {
        return;
    } else if (m_connected && (lost || m_rejoining) && rejoin()) {
        return;
    }
    const QString error = !m_lostError.isEmpty() ? m_lostError : closedError; // the first loss
    const bool wasConnected = m_connected;
    if (m_joinWait && !m_joinWait->isDone()) {
        m_joinWait->complete(error.isEmpty() ? tr("The media server closed the room.") : error);
    }
    teardown();
    if (wasConnected)
        emit disconnected(error.isEmpty() ? std::nullopt : std::optional(MediaError{error}));
}

bool LiveKitRoom::resume()
{
    // A dropped signalling connection first resumes the session, as
    // LiveKit's own clients do: a new WebSocket for the same participant,
    // while both peer connections carry on. webrtcbin cannot restart ICE, so
    // a session whose media connection failed is not resumed but joined anew.
    if (m_localSid.isEmpty() || !m_publisher || !m_subscriber ||
        m_publisherState == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
        !tokenValidFor(m_token, kRejoinTokenMarginSeconds))
        return false;
    m_lostError = m_signal->lostReason();
    const int pingInterval = m_signal->pingIntervalSeconds();
    const int pingTimeout = m_signal->pingTimeoutSeconds();
    m_signal->disconnect(this);
    m_signal->deleteLater();
    m_resuming = true;
    openSignal();
    m_signal->resume(m_url, m_token, m_localSid, pingInterval, pingTimeout);
    return true;
}

bool LiveKitRoom::rejoin()
{
    // Then a full rejoin with the same token while it is still valid, with
    // pauses between the tries: new peer connections, the same tracks
    // published again. Only when that fails does the room end.
    const std::optional<int> delayMs = ReconnectPolicy::delayBeforeMs(m_rejoinAttempt);
    if (!delayMs || !tokenValidFor(m_token, kRejoinTokenMarginSeconds))
        return false;
    if (!m_rejoining) {
        m_rejoinState = rememberLocalTracks();
        m_rejoining = true;
        if (m_lostError.isEmpty())
            m_lostError = m_signal ? m_signal->lostReason() : QString();
    }
    dropSession();
    ++m_rejoinAttempt;
    QTimer::singleShot(*delayMs, this, [this] {
        if (m_connected && m_rejoining && !m_signal) {
            openSignal();
            m_signal->connectTo(m_url, m_token);
        }
    });
    return true;
}

void LiveKitRoom::onMediaFailed()
{
    // A media connection that worked and then failed (a network change, a
    // laptop waking up) joins the room anew; one that never came up ends it.
    if (!m_connected)
        return;
    if (m_mediaWasUp && !m_rejoining && !m_resuming) {
        m_lostError = tr("The media connection to the server failed.");
        if (rejoin())
            return;
    }
    endWithError(tr("The media connection to the server failed."));
}

LiveKitRoom::RejoinState LiveKitRoom::rememberLocalTracks() const
{
    RejoinState state;
    if (m_mic && !m_mic->sid.isEmpty())
        state.microphone = m_mic->muted;
    if (m_camera && !m_camera->sid.isEmpty())
        state.camera = m_cameraOptions;
    if (m_screen && !m_screen->sid.isEmpty())
        state.screen = m_screenOptions;
    return state;
}

QCoro::Task<> LiveKitRoom::restoreLocalTracks(RejoinState state)
{
    QPointer<LiveKitRoom> self(this);
    if (state.microphone) {
        co_await publishMicrophone(*state.microphone);
        if (!self)
            co_return;
    }
    if (state.camera) {
        co_await setCameraEnabled(true, state.camera->capture, state.camera->publish);
        if (!self)
            co_return;
    }
    if (state.screen && state.screen->preview) {
        m_pendingScreens.insert(state.screen->preview.get(), state.screen->pending);
        const auto published =
            co_await publishVideoTrack(state.screen->preview, state.screen->publish);
        if (!self)
            co_return;
        // The service withdraws the share by the handle it was first given.
        if (published.ok() && m_screen) {
            m_screen->handle = state.screen->handle;
            m_screenOptions.handle = state.screen->handle;
        }
    }
}

void LiveKitRoom::endWithError(const QString &error)
{
    if (!m_signal)
        return;
    m_signal->leave();
    onSignalClosed(error);
}

QCoro::Task<> LiveKitRoom::disconnectFromRoom()
{
    const bool wasConnected = m_connected;
    if (m_signal)
        m_signal->leave();
    if (m_joinWait && !m_joinWait->isDone())
        m_joinWait->complete(tr("The connection was cancelled."));
    teardown();
    if (wasConnected)
        emit disconnected(std::nullopt);
    co_return;
}

void LiveKitRoom::teardown()
{
    m_connected = false;
    m_rejoining = false;
    m_resuming = false;
    m_lostError.clear();
    m_rejoinState = {};
    dropSession();
    m_remote.clear();
    m_order.clear();
}

void LiveKitRoom::dropSession()
{
    for (auto &wait : m_addTrackWaits)
        wait->complete(MediaError{tr("The room was left.")});
    m_addTrackWaits.clear();
    if (m_answerWait)
        m_answerWait->complete(MediaError{tr("The room was left.")});
    // Deleting the peers stops their pipelines: every capture ends here.
    for (auto *track : {&m_mic, &m_camera, &m_screen}) {
        if (*track) {
            if ((*track)->flowing)
                (*track)->flowing->complete(false);
            releaseHandles(**track);
        }
    }
    delete m_publisher;
    m_publisher = nullptr;
    delete m_subscriber;
    m_subscriber = nullptr;
    m_branches.clear(); // their elements went with the pipeline
    m_sentTrackSettings.clear();
    m_trackSettingsDue.clear();
    if (m_trackSettingsTimer)
        m_trackSettingsTimer->stop();
    qDeleteAll(std::exchange(m_tunnels, {}));
    m_mixer = nullptr;
    m_speaker.reset();
    for (auto *track : {&m_mic, &m_camera, &m_screen}) {
        if (*track) {
            (*track)->elements.clear(); // owned by the pipeline, gone with it
            releaseHandles(**track);
        }
        track->reset();
    }
    m_negotiating = false;
    m_answerWait.reset();
    m_mediaTimerArmed = false;
    m_mediaWasUp = false;
    m_publisherState = 0;
    ++m_session;
    // Media of the others came through the subscriber connection just closed.
    for (const QString &sid : std::as_const(m_order)) {
        RemoteParticipant &p = m_remote[sid];
        for (const QString &trackSid : std::as_const(p.trackOrder)) {
            RemoteTrack &t = p.tracks[trackSid];
            if (!t.video && !t.audio)
                continue;
            const TrackPublication before = publication(t);
            t.video.reset();
            t.audio.reset();
            emit trackUnsubscribed(snapshot(p), before);
        }
    }
    m_arrived.clear();
    m_receivedEncodings.clear();
    if (m_signal) {
        m_signal->disconnect(this);
        m_signal->deleteLater();
        m_signal = nullptr;
    }
}
