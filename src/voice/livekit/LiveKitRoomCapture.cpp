#include "voice/livekit/LiveKitRoom.h"

#include "voice/livekit/GstSupport.h"
#include "voice/livekit/ScreenCaptureElement.h"
#include "voice/livekit/VideoCodecs.h"
#include "voice/livekit/WebRtcPeer.h"

#define GST_USE_UNSTABLE_API
#include <gst/rtp/rtp.h>
#include <gst/webrtc/webrtc.h>

// The capture branches of the publisher connection: microphone, camera and
// screen from source to webrtcbin, started, watched until their caps arrive
// and stopped.

using gstsupport::make;

namespace {

constexpr int kOpusPayloadType = 111;
constexpr int kAudioLevelExtensionId = 1;
constexpr const char *kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

GstElement *requestSendPad(GstElement *webrtc, GstElement *last, GstCaps *caps, GstPad **padOut,
                           GstObject **transceiverOut)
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
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     nullptr);
        // Lost video packets are sent again when the receiver asks (generic
        // NACK, declared in the offer). Audio is not: a late packet is as
        // good as lost to the listener.
        const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
        if (g_strcmp0(media, "video") == 0)
            g_object_set(transceiver, "do-nack", TRUE, nullptr);
    }
    *padOut = pad;
    *transceiverOut = GST_OBJECT(transceiver);
    return webrtc;
}

} // namespace

QString LiveKitRoom::audioInputId() const
{
    return m_io.devices ? m_io.devices->currentInputId() : m_io.audioInputId;
}

MediaResult<void> LiveKitRoom::buildMicrophone(LocalTrack &track)
{
    GstBin *bin = m_publisher->pipeline();
    GstElement *source = nullptr;
    if (m_io.testMedia) {
        source = make("audiotestsrc");
        g_object_set(source, "is-live", TRUE, "freq", m_io.testToneHz, "volume", 0.5, nullptr);
    } else {
        source = deviceEnd(track.device, DeviceAudio::Direction::Capture);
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
    GstElement *volume = make("volume");
    if (volume)
        g_object_set(volume, "mute", track.muted, nullptr);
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
    chain << volume << level << valve << encoder << payloader;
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
    track.volume = volume;
    if (!ok) {
        stopLocalTrack(track);
        return MediaError{tr("The microphone could not be connected.")};
    }
    startBranch(track);
    return {};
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
    const QList<GstElement *> encoding = videocodecs::makeEncoderChain(track.codec, bitrate, fps);
    GstElement *encoder = encoding.first();
    GstElement *payloader = encoding.last();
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
    GstElement *previewQueue = make("queue");
    if (previewQueue)
        g_object_set(previewQueue, "leaky", 2, "max-size-buffers", 1, nullptr);
    // The preview is a small tile: at most 640 wide and 15 frames a second,
    // scaled down by the sink in the same pass as its conversion to RGB.
    GstElement *previewRate = make("videorate");
    if (previewRate)
        g_object_set(previewRate, "drop-only", TRUE, "max-rate", 15, nullptr);
    GstElement *previewSink = track.preview->makeSink(640);
    QList<GstElement *> all{source, convert, scale, rate, rawCaps, tee, encodeQueue};
    all << encoding << previewQueue << previewRate << previewSink;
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
    bool linked = gst_element_link_many(source, convert, scale, rate, rawCaps, tee, encodeQueue,
                                        encoder, nullptr) &&
                  gst_element_link_many(tee, previewQueue, previewRate, previewSink, nullptr);
    for (qsizetype i = 1; linked && i < encoding.size(); ++i)
        linked = gst_element_link(encoding[i - 1], encoding[i]);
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
    // The clip is VP8, whatever the user chose.
    track.codec = VideoCodec::VP8;
    QList<GstElement *> all = EncodedClip::makeLiveSource(m_clip);
    GstElement *payloader = videocodecs::makePayloader(VideoCodec::VP8);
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
    GstCaps *rtp = videocodecs::rtpCaps(track.codec);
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
    // The payloader's caps lack what only the offer carries (the feedback
    // we take, H.264's packetization mode): those come from the caps the
    // branch was declared with.
    struct Watch {
        QPointer<LiveKitRoom> room;
        std::weak_ptr<Completion<bool>> flowing;
        GstObject *transceiver;
        GstCaps *declared; // video only
    };
    track.flowing = Completion<bool>::make(this);
    auto *watch = new Watch{
        this, track.flowing, GST_OBJECT(gst_object_ref(track.transceiver)),
        track.source == livekit::MICROPHONE ? nullptr : videocodecs::rtpCaps(track.codec)};
    gst_pad_add_probe(
        track.webrtcPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            auto *w = static_cast<Watch *>(data);
            GstCaps *preferred = gst_caps_copy(caps);
            if (w->declared && !gst_caps_is_empty(preferred)) {
                GstStructure *into = gst_caps_get_structure(preferred, 0);
                gst_structure_foreach(
                    gst_caps_get_structure(w->declared, 0),
                    [](GQuark field, const GValue *value, gpointer structure) -> gboolean {
                        auto *s = static_cast<GstStructure *>(structure);
                        if (!gst_structure_id_has_field(s, field))
                            gst_structure_id_set_value(s, field, value);
                        return TRUE;
                    },
                    into);
            }
            g_object_set(w->transceiver, "codec-preferences", preferred, nullptr);
            gst_caps_unref(preferred);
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
            if (w->declared)
                gst_caps_unref(w->declared);
            delete w;
        });
}

void LiveKitRoom::stopLocalTrack(LocalTrack &track)
{
    track.device.reset(); // the microphone itself closes with its branch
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

GstElement *LiveKitRoom::makeScreenSource(const ScreenCaptureSource &source,
                                          const ScreenCaptureOptions &options)
{
    if (m_io.testMedia) {
        GstElement *e = make("videotestsrc");
        if (e)
            g_object_set(e, "is-live", TRUE, "pattern", 0 /* bars */, nullptr);
        return e;
    }
    return makeScreenCaptureElement(source, options);
}
