#include "voice/livekit/LiveKitRoom.h"

#include "voice/livekit/GstSupport.h"
#include "voice/livekit/SignalClient.h"
#include "voice/livekit/WebRtcPeer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#define GST_USE_UNSTABLE_API
#include <gst/rtp/rtp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cmath>

using gstsupport::make;

namespace {

constexpr int kOpusPayloadType = 111;
constexpr int kVp8PayloadType = 96;
constexpr int kAudioLevelExtensionId = 1;
constexpr const char *kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
// What a camera or screen track sends; key frames on request: the offer
// says we take PLI and FIR.
constexpr const char *kVp8RtpCaps =
    "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";
// How long the server may take to acknowledge a track or answer an offer.
constexpr int kSignalReplyMs = 10000;

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::string toStd(const QString &s)
{
    return s.toUtf8().toStdString();
}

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

GstElement *makeVp8Payloader()
{
    GstElement *payloader = make("rtpvp8pay");
    if (payloader)
        g_object_set(payloader, "pt", kVp8PayloadType, "picture-id-mode", 2, nullptr);
    return payloader;
}

QString mediaMissingText(const QString &missing)
{
    return LiveKitRoom::tr("The media engine cannot start: GStreamer lacks %1.").arg(missing);
}

} // namespace

LiveKitRoom::LiveKitRoom(MediaIO io, QObject *parent) : RoomClient(parent), m_io(std::move(io)) {}

LiveKitRoom::~LiveKitRoom()
{
    if (m_signal)
        m_signal->leave();
    teardown();
}

// ---- connection ----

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
        if (!m_publisher || id != m_offerId)
            return; // an answer to an offer we no longer wait for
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
    connect(m_signal, &SignalClient::muteRequested, this, [this](const QString &sid, bool muted) {
        // The server muted one of our tracks (e.g. by an administrator).
        if (m_mic && m_mic->sid == sid && m_mic->valve) {
            m_mic->muted = muted;
            g_object_set(m_mic->valve, "drop", muted, nullptr);
            emit trackMuteChanged(localParticipant(), localPublication(*m_mic));
        }
    });

    m_signal->connectTo(m_url, m_token);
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
            if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
                endWithError(tr("The media connection to the server failed."));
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
        restoreLocalTracks(std::exchange(m_rejoinState, {}));
        return;
    }
    m_connected = true;
    if (m_joinWait)
        m_joinWait->complete(QString());
    emit connected();
}

void LiveKitRoom::onSignalClosed(const QString &closedError)
{
    const bool lost = m_signal && m_signal->wasLost();
    if (m_connected && (lost || m_rejoining) && rejoin())
        return;
    const QString error =
        m_rejoining && !m_lostError.isEmpty() ? m_lostError : closedError; // the first loss
    const bool wasConnected = m_connected;
    if (m_joinWait && !m_joinWait->isDone()) {
        m_joinWait->complete(error.isEmpty() ? tr("The media server closed the room.") : error);
    }
    teardown();
    if (wasConnected)
        emit disconnected(error.isEmpty() ? std::nullopt : std::optional(MediaError{error}));
}

bool LiveKitRoom::rejoin()
{
    // A dropped signalling connection is followed by a full rejoin with the
    // same token while it is still valid: new peer connections, the same
    // tracks published again. Only when that fails does the room end.
    if (m_rejoinAttempt >= kRejoinAttempts || !tokenValidFor(m_token, kRejoinTokenMarginSeconds))
        return false;
    if (!m_rejoining) {
        m_rejoinState = rememberLocalTracks();
        m_rejoining = true;
        m_lostError = m_signal ? m_signal->lostReason() : QString();
    }
    dropSession();
    const int delayMs = m_rejoinAttempt == 0 ? 0 : 500 << m_rejoinAttempt;
    ++m_rejoinAttempt;
    QTimer::singleShot(delayMs, this, [this] {
        if (m_connected && m_rejoining && !m_signal)
            openSignal();
    });
    return true;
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
        const bool muted = *state.microphone;
        const auto mic = co_await setMicrophoneEnabled(true);
        if (!self)
            co_return;
        if (mic.ok() && muted)
            co_await setMicrophoneEnabled(false);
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
    m_mixer = nullptr;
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
    if (m_signal) {
        m_signal->disconnect(this);
        m_signal->deleteLater();
        m_signal = nullptr;
    }
}

// ---- participants ----

void LiveKitRoom::applyParticipant(const livekit::ParticipantInfo &info)
{
    const QString sid = fromStd(info.sid());
    if (sid == m_localSid) {
        m_localName = fromStd(info.name());
        return;
    }
    auto it = m_remote.find(sid);
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (it == m_remote.end())
            return;
        const RoomParticipant gone = snapshot(*it);
        for (const QString &trackSid : it->trackOrder) {
            const RemoteTrack &t = it->tracks[trackSid];
            if (t.video || t.audio)
                emit trackUnsubscribed(gone, publication(t));
        }
        m_remote.erase(it);
        m_order.removeAll(sid);
        emit participantDisconnected(gone);
        return;
    }

    const bool isNew = it == m_remote.end();
    if (isNew) {
        it = m_remote.insert(sid, RemoteParticipant{});
        m_order.append(sid);
    } else if (info.version() != 0 && info.version() < it->info.version()) {
        return; // an older state than the one we have
    }
    RemoteParticipant &p = *it;
    const auto oldTracks = p.tracks;
    p.info = info;
    p.info.clear_tracks();

    QList<QString> order;
    QHash<QString, RemoteTrack> tracks;
    for (const auto &t : info.tracks()) {
        const QString trackSid = fromStd(t.sid());
        RemoteTrack track = oldTracks.value(trackSid);
        track.info = t;
        if (!track.video && !track.audio && m_arrived.contains(trackSid)) {
            ArrivedMedia media = m_arrived.take(trackSid);
            track.video = media.video;
            track.audio = media.audio;
        }
        order.append(trackSid);
        tracks.insert(trackSid, track);
    }
    p.trackOrder = order;
    p.tracks = tracks;

    if (isNew)
        emit participantConnected(snapshot(p));
    const RoomParticipant now = snapshot(p);
    for (const QString &trackSid : order) {
        const RemoteTrack &t = p.tracks[trackSid];
        const auto old = oldTracks.find(trackSid);
        if (old == oldTracks.end()) {
            emit trackPublished(now, publication(t));
            if (t.video || t.audio)
                emit trackSubscribed(now, publication(t));
        } else if (old->info.muted() != t.info.muted()) {
            emit trackMuteChanged(now, publication(t));
        }
    }
    for (auto old = oldTracks.begin(); old != oldTracks.end(); ++old) {
        if (tracks.contains(old.key()))
            continue;
        if (old->video || old->audio)
            emit trackUnsubscribed(now, publication(*old));
        emit trackUnpublished(now, publication(*old));
    }
}

void LiveKitRoom::onParticipantsUpdated(const livekit::ParticipantUpdate &update)
{
    for (const auto &info : update.participants())
        applyParticipant(info);
}

void LiveKitRoom::onSpeakersChanged(const livekit::SpeakersChanged &speakers)
{
    for (const auto &s : speakers.speakers()) {
        const QString sid = fromStd(s.sid());
        if (sid == m_localSid)
            m_localSpeaking = s.active();
        else if (auto it = m_remote.find(sid); it != m_remote.end())
            it->speaking = s.active();
    }
    QList<RoomParticipant> speaking;
    if (m_localSpeaking)
        speaking.append(localParticipant());
    for (const QString &sid : m_order) {
        if (m_remote[sid].speaking)
            speaking.append(snapshot(m_remote[sid]));
    }
    emit activeSpeakersChanged(speaking);
}

TrackPublication LiveKitRoom::publication(const RemoteTrack &t) const
{
    TrackPublication pub;
    pub.sid = fromStd(t.info.sid());
    pub.source = sourceOf(t.info.source());
    pub.isMuted = t.info.muted();
    pub.videoTrack = t.video;
    pub.audioTrack = t.audio;
    return pub;
}

RoomParticipant LiveKitRoom::snapshot(const RemoteParticipant &p) const
{
    RoomParticipant out;
    if (!p.info.identity().empty())
        out.identity = fromStd(p.info.identity());
    if (!p.info.name().empty())
        out.name = fromStd(p.info.name());
    out.isSpeaking = p.speaking;
    for (const QString &sid : p.trackOrder) {
        const RemoteTrack &t = p.tracks[sid];
        if (t.info.type() == livekit::VIDEO)
            out.videoPublications.append(publication(t));
        else if (t.info.type() == livekit::AUDIO)
            out.audioPublications.append(publication(t));
    }
    return out;
}

TrackPublication LiveKitRoom::localPublication(const LocalTrack &t) const
{
    TrackPublication pub;
    pub.sid = t.sid;
    pub.source = sourceOf(t.source);
    pub.isMuted = t.muted;
    pub.videoTrack = t.preview;
    return pub;
}

RoomParticipant LiveKitRoom::localParticipant() const
{
    RoomParticipant out;
    if (!m_localIdentity.isEmpty())
        out.identity = m_localIdentity;
    if (!m_localName.isEmpty())
        out.name = m_localName;
    out.isSpeaking = m_localSpeaking;
    if (m_mic && !m_mic->sid.isEmpty())
        out.audioPublications.append(localPublication(*m_mic));
    for (const auto *track : {&m_camera, &m_screen}) {
        if (*track && !(*track)->sid.isEmpty())
            out.videoPublications.append(localPublication(**track));
    }
    return out;
}

QList<RoomParticipant> LiveKitRoom::remoteParticipants() const
{
    QList<RoomParticipant> out;
    for (const QString &sid : m_order)
        out.append(snapshot(m_remote[sid]));
    return out;
}

QString LiveKitRoom::audioInputId() const
{
    return m_io.devices ? m_io.devices->currentInputId() : m_io.audioInputId;
}

QString LiveKitRoom::audioOutputId() const
{
    return m_io.devices ? m_io.devices->currentOutputId() : m_io.audioOutputId;
}

// ---- receiving ----

void LiveKitRoom::buildPlayback()
{
    // A silent live source keeps the mixer's output running while nobody
    // talks; every remote audio track joins it on its own mixer pad.
    GstBin *bin = m_subscriber->pipeline();
    GstElement *silence = make("audiotestsrc");
    g_object_set(silence, "wave", 4 /* silence */, "is-live", TRUE, nullptr);
    m_mixer = make("audiomixer", "mixer");
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *sink = nullptr;
    GstElement *format = nullptr;
    if (m_io.testMedia) {
        // A clocked sink that measures what it renders, at the moment it
        // renders it (after the jitter buffer's and the mixer's delays).
        format = make("capsfilter");
        GstCaps *f32 = gst_caps_from_string("audio/x-raw,format=F32LE");
        g_object_set(format, "caps", f32, nullptr);
        gst_caps_unref(f32);
        sink = make("fakesink");
        g_object_set(sink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
        m_playbackMeter = std::make_shared<GstRemoteAudio::Meter>();
        g_signal_connect_data(
            sink, "handoff",
            G_CALLBACK(+[](GstElement *, GstBuffer *buffer, GstPad *, gpointer data) {
                GstMapInfo map;
                if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
                    return;
                const auto *samples = reinterpret_cast<const float *>(map.data);
                float peak = 0;
                for (gsize i = 0; i < map.size / sizeof(float); ++i)
                    peak = std::max(peak, std::abs(samples[i]));
                gst_buffer_unmap(buffer, &map);
                auto &meter = **static_cast<std::shared_ptr<GstRemoteAudio::Meter> *>(data);
                meter.peakDb.store(peak > 0 ? 20.0 * std::log10(double(peak)) : -200.0);
                meter.updatedMs.store(QDateTime::currentMSecsSinceEpoch());
            }),
            new std::shared_ptr<GstRemoteAudio::Meter>(m_playbackMeter),
            [](gpointer data, GClosure *) {
                delete static_cast<std::shared_ptr<GstRemoteAudio::Meter> *>(data);
            },
            GConnectFlags(0));
    } else {
        sink = make("pulsesink");
        if (const QString device = audioOutputId(); sink && !device.isEmpty())
            g_object_set(sink, "device", device.toUtf8().constData(), nullptr);
        if (!sink)
            sink = make("autoaudiosink");
    }
    // The echo canceller of the microphone compares against what plays here.
    GstElement *probe = m_io.testMedia ? nullptr : make("webrtcechoprobe");
    if (probe)
        gstsupport::addChain(bin, {silence, m_mixer, convert, resample, probe, sink});
    else if (format)
        gstsupport::addChain(bin, {silence, m_mixer, convert, resample, format, sink});
    else
        gstsupport::addChain(bin, {silence, m_mixer, convert, resample, sink});
}

void LiveKitRoom::linkRemotePad(GstPad *pad)
{
    // Streaming thread: only GStreamer objects are touched here; the result
    // goes to the main thread, which maps the media section to its track.
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    gchar *midText = nullptr;
    if (transceiver) {
        g_object_get(transceiver, "mid", &midText, nullptr);
        gst_object_unref(transceiver);
    }
    const QString mid = gstsupport::toQString(midText);
    g_free(midText);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const QString media = gstsupport::toQString(gst_structure_get_string(s, "media"));
    const QString encoding =
        gstsupport::toQString(gst_structure_get_string(s, "encoding-name")).toUpper();
    gst_caps_unref(caps);

    GstElement *webrtc = gst_pad_get_parent_element(pad);
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    gst_object_unref(webrtc);
    GstBin *bin = GST_BIN(pipeline);
    GstElement *queue = make("queue");
    std::shared_ptr<GstVideoTrack::Slot> slot;
    std::shared_ptr<GstRemoteAudio::Meter> meter;
    GstElement *volume = nullptr;
    bool linked = false;
    if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
        volume = make("volume");
        GstElement *level = make("level");
        g_object_set(level, "interval", guint64(qMax(1, m_io.levelIntervalMs)) * GST_MSECOND,
                     "post-messages", TRUE, nullptr);
        meter = std::make_shared<GstRemoteAudio::Meter>();
        GstRemoteAudio::attachMeter(level, meter);
        GstElement *tail = make("queue");
        linked = gstsupport::addChain(bin, {queue, make("rtpopusdepay"), make("opusdec"),
                                            make("audioconvert"), make("audioresample"), volume,
                                            level, tail});
        GstElement *mixer = gst_bin_get_by_name(bin, "mixer");
        if (linked && mixer) {
            GstPad *mixerPad = gst_element_request_pad_simple(mixer, "sink_%u");
            GstPad *tailPad = gst_element_get_static_pad(tail, "src");
            linked = gst_pad_link(tailPad, mixerPad) == GST_PAD_LINK_OK;
            gst_object_unref(tailPad);
            gst_object_unref(mixerPad);
        }
        if (mixer)
            gst_object_unref(mixer);
    } else if (media == QLatin1String("video") && encoding == QLatin1String("VP8")) {
        slot = std::make_shared<GstVideoTrack::Slot>();
        // A viewer that joins mid-stream, or loses packets, needs a key frame:
        // depayloader and decoder ask the sender for one (a PLI) instead of
        // waiting for the next one the sender happens to make.
        GstElement *depay = make("rtpvp8depay");
        if (depay)
            g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
        // One thread per stream: its branch has a streaming thread of its own
        // already, and libvpx's helper threads wait for each other by spinning,
        // which costs the most when the cores are busy.
        GstElement *decoder = make("vp8dec");
        if (decoder)
            g_object_set(decoder, "automatic-request-sync-points", TRUE, "discard-corrupted-frames",
                         TRUE, "threads", 1, nullptr);
        // Frames go to the sink as decoded; it converts them to RGB itself.
        linked = gstsupport::addChain(bin, {queue, depay, decoder, GstVideoTrack::makeSink(slot)});
    } else {
        GstElement *sink = make("fakesink");
        linked = gstsupport::addChain(bin, {queue, sink});
    }
    if (linked) {
        GstPad *queuePad = gst_element_get_static_pad(queue, "sink");
        gst_pad_link(pad, queuePad);
        gst_object_unref(queuePad);
    }
    gst_object_unref(pipeline);
    if (!linked || (!slot && !volume))
        return;
    if (volume)
        gst_object_ref(volume);
    // Still alive: the subscriber's pipeline, which calls us, stops before we go.
    gstsupport::postTo(this, [this, mid, slot, meter, volume] {
        std::shared_ptr<GstVideoTrack> video;
        std::shared_ptr<GstRemoteAudio> audio;
        if (slot)
            video = std::make_shared<GstVideoTrack>(QString(), slot);
        if (volume) {
            audio = std::make_shared<GstRemoteAudio>(QString(), volume, meter);
            gst_object_unref(volume);
        }
        attachRemoteMedia(mid, video, audio);
    });
}

void LiveKitRoom::attachRemoteMedia(const QString &mid, std::shared_ptr<GstVideoTrack> video,
                                    std::shared_ptr<GstRemoteAudio> audio)
{
    if (!m_subscriber)
        return;
    // The server names the track in the stream id: "<participant sid>|<track sid>".
    const QString msid = m_subscriber->remoteMsidOfMid(mid);
    const QString streamId = msid.section(QLatin1Char(' '), 0, 0);
    QString trackSid = msid.section(QLatin1Char(' '), 1, 1);
    if (streamId.contains(QLatin1Char('|')))
        trackSid = streamId.section(QLatin1Char('|'), 1, 1);
    if (trackSid.isEmpty())
        return;
    if (video)
        video->setSid(trackSid);
    if (audio)
        audio->setSid(trackSid);
    for (const QString &sid : m_order) {
        RemoteParticipant &p = m_remote[sid];
        if (!p.tracks.contains(trackSid))
            continue;
        RemoteTrack &t = p.tracks[trackSid];
        t.video = video;
        t.audio = audio;
        emit trackSubscribed(snapshot(p), publication(t));
        return;
    }
    m_arrived.insert(trackSid, ArrivedMedia{video, audio});
}

bool LiveKitRoom::isPublisherConnected() const
{
    return m_connected && m_publisherState == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

quint64 LiveKitRoom::cameraFramesEncoded() const
{
    return m_camera && m_camera->encodedFrames ? m_camera->encodedFrames->load() : 0;
}

std::optional<double> LiveKitRoom::playedLevelDb() const
{
    if (!m_playbackMeter ||
        QDateTime::currentMSecsSinceEpoch() - m_playbackMeter->updatedMs.load() > 1000)
        return std::nullopt;
    return m_playbackMeter->peakDb.load();
}

std::optional<double> LiveKitRoom::receivedLevelDb(const QString &trackSid) const
{
    for (const auto &p : m_remote) {
        const auto it = p.tracks.find(trackSid);
        if (it == p.tracks.end() || !it->audio)
            continue;
        const auto &meter = it->audio->meter();
        if (QDateTime::currentMSecsSinceEpoch() - meter->updatedMs.load() > 1000)
            return std::nullopt;
        return meter->peakDb.load();
    }
    return std::nullopt;
}

// ---- publishing ----

QCoro::Task<MediaResult<QString>> LiveKitRoom::publishTrack(LocalTrack &track,
                                                            livekit::AddTrackRequest request)
{
    // The media section's transceiver names the track in the offer
    // (a=msid); the same name is the request's client id.
    gchar *name = gst_object_get_name(GST_OBJECT(track.transceiver));
    track.cid = QString::fromUtf8(name);
    g_free(name);
    request.set_cid(toStd(track.cid));
    request.set_source(track.source);
    auto wait = Completion<MediaResult<livekit::TrackInfo>>::make(this);
    wait->expireAfter(kSignalReplyMs, MediaError{tr("The media server did not accept the track.")},
                      wait);
    m_addTrackWaits.insert(track.cid, wait);
    m_signal->sendAddTrack(request);
    auto flowing = track.flowing;
    flowing->expireAfter(kSignalReplyMs, false, flowing);
    const auto info = co_await wait->value();
    if (!info.ok())
        co_return info.error();
    if (!co_await flowing->value())
        co_return MediaError{tr("The media did not start in time.")};
    const QString sid = fromStd(info.value().sid());
    if (auto negotiated = co_await negotiatePublisher(); !negotiated.ok())
        co_return negotiated.error();
    co_return sid;
}

QCoro::Task<MediaResult<void>> LiveKitRoom::negotiatePublisher()
{
    // One offer at a time: a later change waits for the answer in flight.
    while (m_negotiating) {
        auto wait = m_answerWait;
        if (!wait)
            break;
        co_await wait->value();
        if (!m_publisher)
            co_return MediaError{tr("The room was left.")};
    }
    if (!m_publisher || !m_signal)
        co_return MediaError{tr("The room was left.")};
    m_negotiating = true;
    auto wait = Completion<MediaResult<void>>::make(this);
    wait->expireAfter(kSignalReplyMs, MediaError{tr("The media server did not answer the offer.")},
                      wait);
    m_answerWait = wait;
    const quint32 id = ++m_offerId;
    m_publisher->createOffer([this, id](const QString &sdp) {
        if (m_signal && id == m_offerId)
            m_signal->sendOffer(sdp, id);
    });
    auto result = co_await wait->value();
    if (m_answerWait == wait) {
        m_answerWait.reset();
        m_negotiating = false;
    }
    if (result.ok() && !m_mediaTimerArmed) {
        // ICE that never connects does not always end in "failed": give up
        // after a while, as a browser client would.
        m_mediaTimerArmed = true;
        QTimer::singleShot(m_io.mediaConnectTimeoutMs, this, [this, session = m_session] {
            if (m_connected && session == m_session &&
                m_publisherState != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
                endWithError(tr("The media connection to the server failed."));
        });
    }
    co_return result;
}

static GstElement *requestSendPad(GstElement *webrtc, GstElement *last, GstCaps *caps,
                                  GstPad **padOut, GstObject **transceiverOut)
{
    GstPadTemplate *templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
    GstPad *pad = gst_element_request_pad(webrtc, templ, nullptr, caps);
    if (!pad)
        return nullptr;
    GstPad *src = gst_element_get_static_pad(last, "src");
    const bool ok = gst_pad_link(src, pad) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    if (!ok) {
        gst_element_release_request_pad(webrtc, pad);
        gst_object_unref(pad);
        return nullptr;
    }
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver)
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     nullptr);
    *padOut = pad;
    *transceiverOut = GST_OBJECT(transceiver);
    return webrtc;
}

MediaResult<void> LiveKitRoom::buildMicrophone(LocalTrack &track)
{
    GstBin *bin = m_publisher->pipeline();
    GstElement *source = nullptr;
    if (m_io.testMedia) {
        source = make("audiotestsrc");
        g_object_set(source, "is-live", TRUE, "freq", m_io.testToneHz, "volume", 0.5, nullptr);
    } else {
        source = make("pulsesrc");
        if (const QString device = audioInputId(); source && !device.isEmpty())
            g_object_set(source, "device", device.toUtf8().constData(), nullptr);
        if (!source)
            source = make("autoaudiosrc");
    }
    if (!source)
        return MediaError{tr("No microphone source is available.")};
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *rawCaps = make("capsfilter");
    GstCaps *raw = gst_caps_from_string("audio/x-raw,rate=48000,channels=1");
    g_object_set(rawCaps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // Echo cancellation and noise suppression for a real microphone.
    GstElement *dsp = m_io.testMedia ? nullptr : make("webrtcdsp");
    if (dsp)
        g_object_set(dsp, "noise-suppression", TRUE, "echo-cancel", TRUE, nullptr);
    GstElement *dspConvert = dsp ? make("audioconvert") : nullptr;
    // The level element marks each buffer with its loudness; the payloader
    // writes it into the audio-level header extension the server reads.
    GstElement *level = make("level");
    g_object_set(level, "post-messages", FALSE, "audio-level-meta", TRUE, nullptr);
    GstElement *valve = make("valve");
    GstElement *encoder = make("opusenc");
    g_object_set(encoder, "bitrate", 32000, nullptr);
    GstElement *payloader = make("rtpopuspay");
    g_object_set(payloader, "pt", kOpusPayloadType, nullptr);
    if (GstRTPHeaderExtension *ext = gst_rtp_header_extension_create_from_uri(kAudioLevelUri)) {
        gst_rtp_header_extension_set_id(ext, kAudioLevelExtensionId);
        g_signal_emit_by_name(payloader, "add-extension", ext);
        gst_object_unref(ext);
    }
    QList<GstElement *> chain{source, convert, resample, rawCaps};
    if (dsp)
        chain << dsp << dspConvert;
    chain << level << valve << encoder << payloader;
    bool ok = true;
    for (GstElement *e : chain)
        ok = ok && e;
    if (!ok)
        return MediaError{tr("The audio encoder is not available.")};
    for (GstElement *e : chain)
        gst_bin_add(bin, e);
    for (int i = 1; i < chain.size() && ok; ++i)
        ok = gst_element_link(chain[i - 1], chain[i]);
    GstCaps *rtp = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,"
                                        "clock-rate=48000,payload=111");
    gst_caps_set_simple(rtp, "extmap-1", G_TYPE_STRING, kAudioLevelUri, nullptr);
    ok = ok && requestSendPad(m_publisher->webrtc(), payloader, rtp, &track.webrtcPad,
                              &track.transceiver);
    gst_caps_unref(rtp);
    track.elements = chain;
    track.valve = valve;
    if (!ok) {
        stopLocalTrack(track);
        return MediaError{tr("The microphone could not be connected.")};
    }
    startBranch(track);
    return {};
}

QCoro::Task<MediaResult<void>> LiveKitRoom::setMicrophoneEnabled(bool enabled)
{
    if (!m_connected || !m_publisher)
        co_return MediaError{tr("Not connected to a room.")};
    if (m_mic) {
        if (m_mic->muted == !enabled)
            co_return {};
        m_mic->muted = !enabled;
        g_object_set(m_mic->valve, "drop", m_mic->muted, nullptr);
        m_signal->sendMute(m_mic->sid, m_mic->muted);
        emit trackMuteChanged(localParticipant(), localPublication(*m_mic));
        co_return {};
    }
    if (!enabled)
        co_return {};
    auto track = std::make_unique<LocalTrack>();
    track->source = livekit::MICROPHONE;
    if (auto built = buildMicrophone(*track); !built.ok())
        co_return built.error();
    livekit::AddTrackRequest request;
    request.set_name("microphone");
    request.set_type(livekit::AUDIO);
    m_mic = std::move(track);
    LocalTrack *mic = m_mic.get();
    const auto sid = co_await publishTrack(*mic, request);
    if (m_mic.get() != mic)
        co_return MediaError{tr("The room was left.")};
    if (!sid.ok()) {
        stopLocalTrack(*m_mic);
        m_mic.reset();
        co_return sid.error();
    }
    m_mic->sid = sid.value();
    co_return {};
}

MediaResult<void> LiveKitRoom::buildVideo(LocalTrack &track, GstElement *source, QSize size,
                                          int fps, int bitrate)
{
    GstBin *bin = m_publisher->pipeline();
    GstElement *convert = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *rawCaps = make("capsfilter");
    // I420 is what the encoder takes: no conversion after the tee.
    GstCaps *raw = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, size.width(), "height",
        G_TYPE_INT, size.height(), "framerate", GST_TYPE_FRACTION, qMax(1, fps), 1, nullptr);
    g_object_set(rawCaps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    GstElement *tee = make("tee");
    // One frame waits for the encoder, the older dropped when it falls
    // behind: a live picture gains nothing from a backlog (the default queue
    // holds up to a second, 10 MB of raw 720p, and adds that much delay).
    GstElement *encodeQueue = make("queue");
    if (encodeQueue)
        g_object_set(encodeQueue, "leaky", 2, "max-size-buffers", 1, "max-size-bytes", 0,
                     "max-size-time", guint64(0), nullptr);
    GstElement *encoder = make("vp8enc");
    if (encoder)
        g_object_set(encoder, "deadline", gint64(1), "target-bitrate", qMax(100000, bitrate),
                     "cpu-used", 8, "keyframe-max-dist", qMax(1, fps) * 2, "end-usage", 1 /* cbr */,
                     "error-resilient", 1, "lag-in-frames", 0, "threads", 1, nullptr);
    if (encoder) {
        track.encodedFrames = std::make_shared<std::atomic<quint64>>(0);
        GstPad *encoded = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(
            encoded, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer data) {
                ++**static_cast<std::shared_ptr<std::atomic<quint64>> *>(data);
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<std::atomic<quint64>>(track.encodedFrames),
            [](gpointer data) {
                delete static_cast<std::shared_ptr<std::atomic<quint64>> *>(data);
            });
        gst_object_unref(encoded);
    }
    GstElement *payloader = makeVp8Payloader();
    GstElement *previewQueue = make("queue");
    if (previewQueue)
        g_object_set(previewQueue, "leaky", 2, "max-size-buffers", 1, nullptr);
    // The preview is a small tile: at most 640 wide and 15 frames a second,
    // scaled down by the sink in the same pass as its conversion to RGB.
    GstElement *previewRate = make("videorate");
    if (previewRate)
        g_object_set(previewRate, "drop-only", TRUE, "max-rate", 15, nullptr);
    GstElement *previewSink = track.preview->makeSink(640);
    QList<GstElement *> all{source,    convert,      scale,       rate,
                            rawCaps,   tee,          encodeQueue, encoder,
                            payloader, previewQueue, previewRate, previewSink};
    for (GstElement *e : all) {
        if (!e) {
            for (GstElement *other : all) {
                if (other)
                    gst_object_unref(gst_object_ref_sink(other));
            }
            return MediaError{tr("The video encoder is not available.")};
        }
    }
    for (GstElement *e : all)
        gst_bin_add(bin, e);
    const bool linked = gst_element_link_many(source, convert, scale, rate, rawCaps, tee,
                                              encodeQueue, encoder, payloader, nullptr) &&
                        gst_element_link_many(tee, previewQueue, previewRate, previewSink, nullptr);
    return sendVideoBranch(track, payloader, all, linked);
}

MediaResult<void> LiveKitRoom::buildClipVideo(LocalTrack &track)
{
    if (!m_clip) {
        auto clip = EncodedClip::load(m_io.testVideoClip);
        if (!clip.ok())
            return clip.error();
        m_clip = std::make_shared<const EncodedClip>(std::move(clip.value()));
    }
    QList<GstElement *> all = EncodedClip::makeLiveSource(m_clip);
    GstElement *payloader = makeVp8Payloader();
    all << payloader;
    if (all.contains(nullptr)) {
        for (GstElement *e : all) {
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        return MediaError{tr("The video encoder is not available.")};
    }
    GstBin *bin = m_publisher->pipeline();
    for (GstElement *e : all)
        gst_bin_add(bin, e);
    const bool linked = gst_element_link_many(all[0], all[1], payloader, nullptr);
    return sendVideoBranch(track, payloader, all, linked);
}

MediaResult<void> LiveKitRoom::sendVideoBranch(LocalTrack &track, GstElement *payloader,
                                               QList<GstElement *> elements, bool linked)
{
    GstCaps *rtp = gst_caps_from_string(kVp8RtpCaps);
    const bool ok = linked && requestSendPad(m_publisher->webrtc(), payloader, rtp,
                                             &track.webrtcPad, &track.transceiver);
    gst_caps_unref(rtp);
    track.elements = std::move(elements);
    if (!ok) {
        stopLocalTrack(track);
        return MediaError{tr("The video could not be connected.")};
    }
    startBranch(track);
    return {};
}

void LiveKitRoom::startBranch(LocalTrack &track)
{
    watchStreamCaps(track);
    // Straight to PLAYING, sinks first: the publisher pipeline may still be
    // settling from an earlier change, and a branch synced to that state
    // would stay paused.
    for (auto it = track.elements.rbegin(); it != track.elements.rend(); ++it)
        gst_element_set_state(*it, GST_STATE_PLAYING);
    gst_element_set_state(GST_ELEMENT(m_publisher->pipeline()), GST_STATE_PLAYING);
}

void LiveKitRoom::watchStreamCaps(LocalTrack &track)
{
    // webrtcbin builds a media section from the caps that reached its sink
    // pad; an offer made before they arrive leaves the section out (it
    // cannot build one from the payloader's template), and webrtcbin holds
    // back the packets until the section is negotiated. So the caps event is
    // the moment the track can be offered. Its caps (with the stream's ssrc,
    // hence the a=msid the server maps the track by) also become the
    // transceiver's codec preferences, so the offer does not depend on
    // whether webrtcbin has stored them yet.
    struct Watch {
        QPointer<LiveKitRoom> room;
        std::weak_ptr<Completion<bool>> flowing;
        GstObject *transceiver;
    };
    track.flowing = Completion<bool>::make(this);
    auto *watch = new Watch{this, track.flowing, GST_OBJECT(gst_object_ref(track.transceiver))};
    gst_pad_add_probe(
        track.webrtcPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            auto *w = static_cast<Watch *>(data);
            g_object_set(w->transceiver, "codec-preferences", caps, nullptr);
            gstsupport::postWeak(w->room, [flowing = w->flowing](LiveKitRoom *) {
                if (auto f = flowing.lock())
                    f->complete(true);
            });
            return GST_PAD_PROBE_REMOVE;
        },
        watch,
        [](gpointer data) {
            auto *w = static_cast<Watch *>(data);
            gst_object_unref(w->transceiver);
            delete w;
        });
}

void LiveKitRoom::stopLocalTrack(LocalTrack &track)
{
    if (!m_publisher) {
        track.elements.clear();
        return;
    }
    GstBin *bin = m_publisher->pipeline();
    // A branch never negotiated is held at webrtcbin's pad; flushing that
    // pad releases its streaming thread, which stopping the branch waits for.
    if (track.webrtcPad)
        gst_pad_set_active(track.webrtcPad, FALSE);
    for (GstElement *e : std::as_const(track.elements)) {
        gst_element_set_locked_state(e, TRUE);
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(bin, e);
    }
    track.elements.clear();
    if (track.transceiver)
        g_object_set(track.transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
                     nullptr);
    releaseHandles(track);
}

void LiveKitRoom::releaseHandles(LocalTrack &track)
{
    if (track.transceiver)
        gst_object_unref(track.transceiver);
    track.transceiver = nullptr;
    if (track.webrtcPad)
        gst_object_unref(track.webrtcPad);
    track.webrtcPad = nullptr;
}

QCoro::Task<MediaResult<void>> LiveKitRoom::withdrawLocalTrack(std::unique_ptr<LocalTrack> &slot)
{
    if (!slot)
        co_return {};
    std::unique_ptr<LocalTrack> track = std::move(slot);
    stopLocalTrack(*track);
    // The inactive media section tells the server the track is gone.
    co_return co_await negotiatePublisher();
}

QCoro::Task<MediaResult<void>> LiveKitRoom::setCameraEnabled(bool enabled,
                                                             CameraCaptureOptions capture,
                                                             VideoPublishOptions publish)
{
    if (!m_connected || !m_publisher)
        co_return MediaError{tr("Not connected to a room.")};
    if (!enabled) {
        co_await withdrawLocalTrack(m_camera);
        co_return {};
    }
    if (m_camera)
        co_return {};
    auto track = std::make_unique<LocalTrack>();
    track->source = livekit::CAMERA;
    track->preview = std::make_shared<GstVideoTrack>(QString());
    GstElement *source = nullptr;
    if (m_io.testMedia && !m_io.testVideoClip.isEmpty()) {
        if (auto built = buildClipVideo(*track); !built.ok())
            co_return built.error();
    } else if (m_io.testMedia) {
        source = make("videotestsrc");
        if (source)
            g_object_set(source, "is-live", TRUE, "pattern", 18 /* ball */, nullptr);
    } else {
        source = make("v4l2src");
        if (source && !capture.deviceId.isEmpty())
            g_object_set(source, "device", capture.deviceId.toUtf8().constData(), nullptr);
    }
    if (track->elements.isEmpty()) {
        if (!source)
            co_return MediaError{tr("No camera source is available.")};
        const int fps = publish.encoding && publish.encoding->maxFps > 0
                            ? qMin(capture.fps, publish.encoding->maxFps)
                            : capture.fps;
        const int bitrate = publish.encoding ? publish.encoding->maxBitrate : 2500000;
        if (auto built = buildVideo(*track, source, capture.dimensions, fps, bitrate); !built.ok())
            co_return built.error();
    }
    livekit::AddTrackRequest request;
    request.set_name("camera");
    request.set_type(livekit::VIDEO);
    request.set_width(uint32_t(capture.dimensions.width()));
    request.set_height(uint32_t(capture.dimensions.height()));
    m_camera = std::move(track);
    LocalTrack *camera = m_camera.get();
    const auto sid = co_await publishTrack(*camera, request);
    if (m_camera.get() != camera)
        co_return MediaError{tr("The camera was switched off meanwhile.")};
    if (!sid.ok()) {
        stopLocalTrack(*m_camera);
        m_camera.reset();
        co_return sid.error();
    }
    m_camera->sid = sid.value();
    m_camera->preview->setSid(m_camera->sid);
    m_cameraOptions = CameraSetup{capture, publish};
    co_return {};
}

GstElement *LiveKitRoom::makeScreenSource(const ScreenCaptureSource &source,
                                          const ScreenCaptureOptions &options)
{
    if (m_io.testMedia) {
        GstElement *e = make("videotestsrc");
        if (e)
            g_object_set(e, "is-live", TRUE, "pattern", 0 /* bars */, nullptr);
        return e;
    }
    if (source.pipeWireFd && *source.pipeWireFd >= 0) {
        GstElement *e = make("pipewiresrc");
        if (e)
            g_object_set(e, "fd", *source.pipeWireFd, "path",
                         QByteArray::number(source.pipeWireNode).constData(), nullptr);
        return e;
    }
    GstElement *e = make("ximagesrc");
    if (!e)
        return nullptr;
    g_object_set(e, "use-damage", FALSE, "show-pointer", options.showCursor, nullptr);
    if (source.kind == ScreenCaptureSource::Kind::Window) {
        g_object_set(e, "xid", gulong(source.id), nullptr);
    } else if (source.geometry.isValid()) {
        g_object_set(e, "startx", guint(source.geometry.left()), "starty",
                     guint(source.geometry.top()), "endx", guint(source.geometry.right()), "endy",
                     guint(source.geometry.bottom()), nullptr);
    }
    return e;
}

std::shared_ptr<VideoTrack> LiveKitRoom::createScreenTrack(QString name, ScreenCaptureSource source,
                                                           ScreenCaptureOptions options)
{
    auto track = std::make_shared<GstVideoTrack>(QString());
    m_pendingScreens.insert(track.get(),
                            PendingScreen{std::move(source), options, std::move(name)});
    return track;
}

QCoro::Task<MediaResult<LocalPublication>>
LiveKitRoom::publishVideoTrack(std::shared_ptr<VideoTrack> videoTrack, VideoPublishOptions options)
{
    if (!m_connected || !m_publisher)
        co_return MediaError{tr("Not connected to a room.")};
    const auto pending = m_pendingScreens.find(videoTrack.get());
    auto preview = std::dynamic_pointer_cast<GstVideoTrack>(videoTrack);
    if (pending == m_pendingScreens.end() || !preview)
        co_return MediaError{tr("This track was not made by this room.")};
    const PendingScreen screen = *pending;
    m_pendingScreens.erase(pending);
    if (m_screen)
        co_await withdrawLocalTrack(m_screen);
    GstElement *source = makeScreenSource(screen.source, screen.options);
    if (!source)
        co_return MediaError{tr("The screen cannot be captured here.")};
    auto track = std::make_unique<LocalTrack>();
    track->source = livekit::SCREEN_SHARE;
    track->preview = preview;
    const int fps = options.screenShareEncoding && options.screenShareEncoding->maxFps > 0
                        ? qMin(screen.options.fps, options.screenShareEncoding->maxFps)
                        : screen.options.fps;
    const int bitrate =
        options.screenShareEncoding ? options.screenShareEncoding->maxBitrate : 5000000;
    if (auto built = buildVideo(*track, source, screen.options.dimensions, fps, bitrate);
        !built.ok())
        co_return built.error();
    livekit::AddTrackRequest request;
    request.set_name(toStd(screen.name));
    request.set_type(livekit::VIDEO);
    request.set_width(uint32_t(screen.options.dimensions.width()));
    request.set_height(uint32_t(screen.options.dimensions.height()));
    m_screen = std::move(track);
    LocalTrack *published = m_screen.get();
    const auto sid = co_await publishTrack(*published, request);
    if (m_screen.get() != published)
        co_return MediaError{tr("The screen share was stopped meanwhile.")};
    if (!sid.ok()) {
        stopLocalTrack(*m_screen);
        m_screen.reset();
        co_return sid.error();
    }
    m_screen->sid = sid.value();
    m_screen->handle = m_screen->sid;
    preview->setSid(m_screen->sid);
    m_screenOptions = ScreenSetup{screen, preview, options, m_screen->handle};
    co_return LocalPublication{m_screen->sid};
}

QCoro::Task<> LiveKitRoom::unpublish(LocalPublication publication, bool)
{
    for (auto *track : {&m_screen, &m_camera}) {
        if (*track && ((*track)->sid == publication.sid || (*track)->handle == publication.sid)) {
            co_await withdrawLocalTrack(*track);
            co_return;
        }
    }
}

bool LiveKitRoom::isCapturing() const
{
    for (const auto *track : {&m_mic, &m_camera, &m_screen}) {
        if (*track && !(*track)->elements.isEmpty())
            return true;
    }
    return false;
}
