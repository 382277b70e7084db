/*
 * Maps each VideoCodec to the GStreamer elements that send it and builds them, and builds the
 * elements that receive a given RTP encoding name. For sending, a codec has a list of candidate
 * encoders and one payloader; the first encoder found in the registry is used and tuned for a live
 * call. unavailableReason and sendable check those same factories before a chain is built, falling
 * back to VP8. payloadTypeOf gives one number per codec, set both as the payloader's pt and in
 * rtpCaps, so the described media section matches the packets.
 */
#include "voice/livekit/VideoCodecs.h"

#include "voice/livekit/GstSupport.h"

#include <QCoreApplication>

using gstsupport::make;

namespace videocodecs {

namespace {

// The factory names needed to send one codec.
struct SendElements {
    QList<const char *> encoders; // the first one installed is used
    const char *payloader;
};

// The trailing return covers a value outside the enum: no encoder candidates, so installedEncoder
// returns null for it.
SendElements sendElementsOf(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::VP8:
        return {{"vp8enc"}, "rtpvp8pay"};
    case VideoCodec::H264:
        return {{"openh264enc", "x264enc"}, "rtph264pay"};
    case VideoCodec::VP9:
        return {{"vp9enc"}, "rtpvp9pay"};
    case VideoCodec::AV1:
        return {{"av1enc", "svtav1enc", "rav1enc"}, "rtpav1pay"};
    }
    return {{}, ""};
}

// Only presence in the registry matters, so the reference the lookup returns is released at once.
bool installed(const char *factory)
{
    GstElementFactory *f = gst_element_factory_find(factory);
    if (f)
        gst_object_unref(f);
    return f != nullptr;
}

// Tries candidates in list order, e.g. H.264 uses openh264enc when present and x264enc only
// otherwise; null when none is installed.
const char *installedEncoder(VideoCodec codec)
{
    for (const char *encoder : sendElementsOf(codec).encoders) {
        if (installed(encoder))
            return encoder;
    }
    return nullptr;
}

QString displayName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::VP8:
        return QStringLiteral("VP8");
    case VideoCodec::H264:
        return QStringLiteral("H.264");
    case VideoCodec::VP9:
        return QStringLiteral("VP9");
    case VideoCodec::AV1:
        return QStringLiteral("AV1");
    }
    return {};
}

// VP8 and any value outside the enum get 96; the same number is written to the payloader and to
// the caps.
int payloadTypeOf(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264:
        return 102;
    case VideoCodec::VP9:
        return 98;
    case VideoCodec::AV1:
        return 35;
    case VideoCodec::VP8:
        break;
    }
    return 96;
}

// What a live call asks of an encoder: no look-ahead, constant bitrate, a
// key frame at least every two seconds (and on request), one thread.
GstElement *makeEncoder(VideoCodec codec, int bitrate, int fps)
{
    // Without an installed factory nothing is made, and the caller gets a null encoder.
    const char *factory = installedEncoder(codec);
    GstElement *encoder = factory ? make(factory) : nullptr;
    if (!encoder)
        return nullptr;
    // In frames, so the interval stays two seconds: 30 fps gives 60; an fps of 0 or less is
    // treated as 1, giving 2.
    const int keyInterval = qMax(1, fps) * 2;
    const QByteArray name(factory);
    if (name == "vp8enc" || name == "vp9enc") {
        // These encoders take bits per second; the rate is floored at 100000.
        g_object_set(encoder, "deadline", gint64(1), "target-bitrate", qMax(100000, bitrate),
                     "cpu-used", 8, "keyframe-max-dist", keyInterval, "end-usage", 1 /* cbr */,
                     "error-resilient", 1, "lag-in-frames", 0, "threads", 1, nullptr);
    } else if (name == "openh264enc") {
        g_object_set(encoder, "bitrate", guint(qMax(100000, bitrate)), "gop-size",
                     guint(keyInterval), "complexity", 0 /* low */, "multi-thread", guint(1),
                     nullptr);
        // Enum properties are set by their nick so no enum type is needed here.
        gst_util_set_object_arg(G_OBJECT(encoder), "rate-control", "bitrate");
    } else if (name == "x264enc") {
        // x264enc takes kbit/s: 2500000 becomes 2500, and anything below 100000 becomes 100.
        g_object_set(encoder, "bitrate", guint(qMax(100, bitrate / 1000)), "key-int-max",
                     guint(keyInterval), "threads", guint(1), nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    }
    return encoder;
}

} // namespace

// VP8 and any value outside the enum map to "vp8".
QString liveKitName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264:
        return QStringLiteral("h264");
    case VideoCodec::VP9:
        return QStringLiteral("vp9");
    case VideoCodec::AV1:
        return QStringLiteral("av1");
    case VideoCodec::VP8:
        break;
    }
    return QStringLiteral("vp8");
}

// GStreamer is initialised first because the registry lookups below need it. The payloader is
// checked before the encoder, so a codec missing both reports the payloader.
QString unavailableReason(VideoCodec codec)
{
    QString missing;
    gstsupport::ensureInitialized(&missing);
    const SendElements elements = sendElementsOf(codec);
    if (!installed(elements.payloader)) {
        // Included in the message so the user can see which GStreamer release lacks the payloader.
        gchar *version = gst_version_string(); // the caller's to free
        const QString versionText = QString::fromUtf8(version);
        g_free(version);
        return QCoreApplication::translate("VideoCodecs",
                                           "%1 cannot be sent: this system's GStreamer (%2) has "
                                           "no %1 RTP payloader.")
            .arg(displayName(codec), versionText);
    }
    if (!installedEncoder(codec)) {
        return QCoreApplication::translate("VideoCodecs",
                                           "%1 cannot be sent: no %1 encoder is installed.")
            .arg(displayName(codec));
    }
    return {};
}

VideoCodec sendable(VideoCodec preferred)
{
    // VP8 is returned without checking that it can be sent itself.
    return unavailableReason(preferred).isEmpty() ? preferred : VideoCodec::VP8;
}

GstElement *makePayloader(VideoCodec codec)
{
    GstElement *payloader = make(sendElementsOf(codec).payloader);
    if (!payloader)
        return nullptr;
    // Matches the payload number in rtpCaps for the same codec.
    g_object_set(payloader, "pt", guint(payloadTypeOf(codec)), nullptr);
    if (codec == VideoCodec::VP8 || codec == VideoCodec::VP9)
        g_object_set(payloader, "picture-id-mode", 2 /* 15 bits */, nullptr);
    if (codec == VideoCodec::H264) {
        // Parameter sets with every key frame: a viewer that joins late (or
        // lost them) can start at the next one.
        g_object_set(payloader, "config-interval", -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    }
    return payloader;
}

QList<GstElement *> makeEncoderChain(VideoCodec codec, int bitrate, int fps)
{
    // The encoder goes first even when it is null; H.264 inserts a capsfilter between encoder and
    // payloader, and every entry may be null, so callers must check each one before linking.
    QList<GstElement *> chain{makeEncoder(codec, bitrate, fps)};
    if (codec == VideoCodec::H264) {
        // Constrained baseline, whole frames: what every WebRTC receiver
        // decodes (profile-level-id 42e01f).
        GstElement *profile = make("capsfilter");
        if (profile) {
            // Byte-stream with access-unit alignment is the form the H.264 payloader takes; the
            // profile restriction makes the encoder negotiate constrained baseline.
            GstCaps *caps = gst_caps_from_string("video/x-h264,profile=constrained-baseline,"
                                                 "stream-format=byte-stream,alignment=au");
            g_object_set(profile, "caps", caps, nullptr);
            gst_caps_unref(caps);
        }
        chain << profile;
    }
    chain << makePayloader(codec);
    return chain;
}

GstCaps *rtpCaps(VideoCodec codec)
{
    // 90000 is the RTP clock rate for video; the three feedback flags let the receiver send NACK,
    // PLI and FIR.
    GstCaps *caps = gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate", G_TYPE_INT, 90000,
        "payload", G_TYPE_INT, payloadTypeOf(codec), "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE,
        "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    GstStructure *s = gst_caps_get_structure(caps, 0);
    switch (codec) {
    case VideoCodec::VP8:
        gst_structure_set(s, "encoding-name", G_TYPE_STRING, "VP8", nullptr);
        break;
    case VideoCodec::VP9:
        gst_structure_set(s, "encoding-name", G_TYPE_STRING, "VP9", nullptr);
        break;
    case VideoCodec::H264:
        // The profile-level-id is the payloader's, read from the stream.
        gst_structure_set(s, "encoding-name", G_TYPE_STRING, "H264", "packetization-mode",
                          G_TYPE_STRING, "1", "level-asymmetry-allowed", G_TYPE_STRING, "1",
                          nullptr);
        break;
    case VideoCodec::AV1:
        gst_structure_set(s, "encoding-name", G_TYPE_STRING, "AV1", nullptr);
        break;
    }
    return caps;
}

// The name is compared exactly as given, so any other spelling yields an empty chain.
QList<GstElement *> makeDecoderChain(const QString &encodingName)
{
    if (encodingName == QLatin1String("VP8") || encodingName == QLatin1String("VP9")) {
        const bool vp8 = encodingName == QLatin1String("VP8");
        // A viewer that joins mid-stream, or loses packets, needs a key
        // frame: depayloader and decoder ask the sender for one (a PLI)
        // instead of waiting for the next one the sender happens to make.
        GstElement *depay = make(vp8 ? "rtpvp8depay" : "rtpvp9depay");
        if (depay)
            g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
        // One thread per stream: its branch has a streaming thread of its
        // own already, and libvpx's helper threads wait for each other by
        // spinning, which costs the most when the cores are busy.
        GstElement *decoder = make(vp8 ? "vp8dec" : "vp9dec");
        if (decoder)
            g_object_set(decoder, "automatic-request-sync-points", TRUE, "discard-corrupted-frames",
                         TRUE, "threads", 1, nullptr);
        return {depay, decoder};
    }
    if (encodingName == QLatin1String("H264")) {
        GstElement *depay = make("rtph264depay");
        if (depay)
            g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
        // FFmpeg's decoder when installed (gstreamer1.0-libav), else OpenH264's.
        GstElement *decoder = make("avdec_h264");
        if (decoder)
            g_object_set(decoder, "max-threads", 1, "automatic-request-sync-points", TRUE,
                         "discard-corrupted-frames", TRUE, nullptr);
        else
            decoder = make("openh264dec");
        // h264parse sits between depayloader and decoder, for either decoder.
        return {depay, make("h264parse"), decoder};
    }
    return {};
}

} // namespace videocodecs
