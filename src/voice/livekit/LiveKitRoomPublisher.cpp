#include "voice/livekit/LiveKitRoom.h"

#include "voice/livekit/GstSupport.h"
#include "voice/livekit/LiveKitRoomSupport.h"
#include "voice/livekit/SignalClient.h"
#include "voice/livekit/VideoCodecs.h"
#include "voice/livekit/WebRtcPeer.h"

#include <QTimer>

#include <algorithm>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

// Publishing: announcing tracks to the server, negotiating the publisher
// connection, and switching microphone, camera and screen on and off.

using namespace livekitroom;
using gstsupport::make;

namespace {

// How long the server may take to acknowledge a track or answer an offer.
constexpr int kSignalReplyMs = 10000;

} // namespace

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
    if (request.type() == livekit::VIDEO) {
        // The codec the media section carries, named as LiveKit's clients
        // name it; the server records it in the track's info.
        livekit::SimulcastCodec *codec = request.add_simulcast_codecs();
        codec->set_codec(toStd(videocodecs::liveKitName(track.codec)));
        codec->set_cid(toStd(track.cid));
    }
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

QCoro::Task<MediaResult<void>> LiveKitRoom::withdrawLocalTrack(std::unique_ptr<LocalTrack> &slot)
{
    if (!slot)
        co_return {};
    std::unique_ptr<LocalTrack> track = std::move(slot);
    stopLocalTrack(*track);
    // What a resumed session would publish again: the source, which for a
    // portal's stream holds the desktop's screen-cast session open.
    if (&slot == &m_screen)
        m_screenOptions = ScreenSetup{};
    // The inactive media section tells the server the track is gone.
    co_return co_await negotiatePublisher();
}

QCoro::Task<MediaResult<void>> LiveKitRoom::setMicrophoneEnabled(bool enabled)
{
    if (!m_connected || !m_publisher)
        co_return MediaError{tr("Not connected to a room.")};
    if (m_mic) {
        if (m_mic->muted == !enabled)
            co_return {};
        applyMicrophoneMute(!enabled);
        m_signal->sendMute(m_mic->sid, m_mic->muted);
        emit trackMuteChanged(localParticipant(), localPublication(*m_mic));
        co_return {};
    }
    if (!enabled)
        co_return {};
    co_return co_await publishMicrophone(false);
}

QCoro::Task<MediaResult<void>> LiveKitRoom::publishMicrophone(bool muted)
{
    auto track = std::make_unique<LocalTrack>();
    track->source = livekit::MICROPHONE;
    // A muted microphone is announced muted and sends silence until its
    // section is negotiated; not one sample of the room's sound leaves.
    track->muted = muted;
    if (auto built = buildMicrophone(*track); !built.ok())
        co_return built.error();
    livekit::AddTrackRequest request;
    request.set_name("microphone");
    request.set_type(livekit::AUDIO);
    request.set_muted(muted);
    // What the sender does, as it is: Opus without DTX (a muted microphone
    // stops its packets at the valve instead), no redundant encoding (RED);
    // echo cancellation and noise suppression when the canceller is in the
    // chain.
    request.set_disable_dtx(true);
    request.set_disable_red(true);
    request.add_audio_features(livekit::TF_NO_DTX);
    const bool cleaned = std::any_of(track->elements.cbegin(), track->elements.cend(), [](auto *e) {
        GstElementFactory *factory = gst_element_get_factory(e);
        return factory && g_str_equal(GST_OBJECT_NAME(factory), "webrtcdsp");
    });
    if (cleaned) {
        request.add_audio_features(livekit::TF_ECHO_CANCELLATION);
        request.add_audio_features(livekit::TF_NOISE_SUPPRESSION);
    }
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
    applyMicrophoneMute(m_mic->muted);
    co_return {};
}

void LiveKitRoom::applyMicrophoneMute(bool muted)
{
    // The volume silences the samples before the level is measured (the
    // server sees no speech); the valve then stops the packets. The valve
    // stays open until the track is published: webrtcbin learns the stream's
    // caps only from a buffer that passes.
    m_mic->muted = muted;
    if (m_mic->volume)
        g_object_set(m_mic->volume, "mute", muted, nullptr);
    if (m_mic->valve && (!muted || !m_mic->sid.isEmpty()))
        g_object_set(m_mic->valve, "drop", muted, nullptr);
}

std::unique_ptr<LiveKitRoom::LocalTrack> *LiveKitRoom::localSlot(const QString &trackSid)
{
    for (auto *track : {&m_mic, &m_camera, &m_screen}) {
        if (*track && !trackSid.isEmpty() && (*track)->sid == trackSid)
            return track;
    }
    return nullptr;
}

void LiveKitRoom::onServerMuted(const QString &trackSid, bool muted)
{
    // The server (an administrator, a moderation rule) muted one of our
    // tracks. A microphone stays published, silent; a camera or screen is
    // switched off: its capture stops until the user starts it again.
    auto *slot = localSlot(trackSid);
    if (!slot)
        return;
    if (slot == &m_mic) {
        if (m_mic->muted == muted)
            return;
        applyMicrophoneMute(muted);
        emit trackMuteChanged(localParticipant(), localPublication(*m_mic));
        return;
    }
    if (muted)
        onServerUnpublished(trackSid);
}

void LiveKitRoom::onServerUnpublished(const QString &trackSid)
{
    auto *slot = localSlot(trackSid);
    if (!slot)
        return;
    TrackPublication gone = localPublication(**slot);
    withdrawLocalTrack(*slot);
    emit trackUnpublished(localParticipant(), gone);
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
    track->codec = videocodecs::sendable(publish.preferredCodec);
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
    track->codec = videocodecs::sendable(options.preferredCodec);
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

bool LiveKitRoom::isPublisherConnected() const
{
    return m_connected && m_publisherState == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

quint64 LiveKitRoom::cameraFramesEncoded() const
{
    return m_camera && m_camera->encodedFrames ? m_camera->encodedFrames->load() : 0;
}
