/*
 * Reads and writes VP8 clips in the IVF layout and plays one as a looping live source. load()
 * checks the 32-byte file header and reads size and frame rate. It then walks 12-byte frame
 * headers whose first 4 bytes give the payload length, rejecting truncated or oversized frames and
 * a clip that does not start on a key frame. save() writes the same layout back. makeLiveSource()
 * hands a Player to appsrc's need-data callback, which stamps each frame with the pipeline's
 * running time and wraps to frame 0 after the last.
 */
#include "voice/livekit/EncodedClip.h"

#include "voice/livekit/GstSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <gst/app/gstappsrc.h>

namespace {

constexpr int kFileHeaderSize = 32;
constexpr int kFrameHeaderSize = 12;
// A frame bigger than this is taken for a damaged file.
constexpr quint32 kMaxFrameBytes = 16 * 1024 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("EncodedClip", text);
}

// What the appsrc's streaming thread needs to play the clip.
struct Player {
    std::shared_ptr<const EncodedClip> clip;
    qsizetype next = 0;
    // NONE until the first push; afterwards it holds the next frame's timestamp.
    GstClockTime pts = GST_CLOCK_TIME_NONE;
};

GstClockTime runningTime(GstElement *element)
{
    GstClock *clock = gst_element_get_clock(element);
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // 0 while the element has no clock, or if the clock reads before the base time.
    return now > base ? now - base : 0;
}

void pushNextFrame(GstAppSrc *source, guint, gpointer data)
{
    auto *player = static_cast<Player *>(data);
    const EncodedClip &clip = *player->clip;
    // Duration is 1 s × denominator / numerator, so 30/1 gives 33,333,333 ns; qMax keeps a zero
    // numerator from dividing by zero.
    const GstClockTime duration =
        gst_util_uint64_scale_int(GST_SECOND, clip.fpsDenominator, qMax(1, clip.fpsNumerator));
    const GstClockTime now = runningTime(GST_ELEMENT(source));
    // Behind by more than a few frames (a busy machine): go on from now
    // instead of sending the backlog in a burst.
    if (player->pts == GST_CLOCK_TIME_NONE || player->pts + 5 * duration < now)
        player->pts = now;
    const QByteArray &frame = clip.frames[player->next];
    GstBuffer *buffer = gst_buffer_new_memdup(frame.constData(), gsize(frame.size()));
    GST_BUFFER_PTS(buffer) = player->pts;
    GST_BUFFER_DTS(buffer) = player->pts;
    GST_BUFFER_DURATION(buffer) = duration;
    // Only frame 0 lacks the delta flag; each lap restarts at frame 0, the key frame that load()
    // requires.
    if (player->next != 0)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    player->pts += duration;
    // With 90 frames, index 89 is followed by 0.
    player->next = (player->next + 1) % clip.frames.size();
    gst_app_src_push_buffer(source, buffer);
}

} // namespace

MediaResult<EncodedClip> EncodedClip::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return MediaError{tr("The video clip cannot be read.")};
    const QByteArray data = file.readAll();
    // Bytes 0–3 must hold the signature and bytes 8–11 the VP8 codec tag.
    if (data.size() < kFileHeaderSize || !data.startsWith("DKIF") || data.mid(8, 4) != "VP80")
        return MediaError{tr("The video clip is not VP8 in an IVF file.")};
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    EncodedClip clip;
    clip.size =
        QSize(qFromLittleEndian<quint16>(bytes + 12), qFromLittleEndian<quint16>(bytes + 14));
    clip.fpsNumerator = int(qFromLittleEndian<quint32>(bytes + 16));
    clip.fpsDenominator = int(qFromLittleEndian<quint32>(bytes + 20));
    // Frames start at the header size stored at offset 6, so any extra header bytes are skipped.
    const qsizetype headerSize = qFromLittleEndian<quint16>(bytes + 6);
    if (clip.size.isEmpty() || clip.fpsNumerator <= 0 || clip.fpsDenominator <= 0 ||
        headerSize < kFileHeaderSize)
        return MediaError{tr("The video clip is not VP8 in an IVF file.")};
    // The 8 bytes after each frame length are skipped on load.
    for (qsizetype at = headerSize; at < data.size();) {
        if (data.size() - at < kFrameHeaderSize)
            return MediaError{tr("The video clip is cut short.")};
        const quint32 length = qFromLittleEndian<quint32>(bytes + at);
        at += kFrameHeaderSize;
        // A zero length, more than 16 MiB, or a length running past the end all reject the file.
        if (length == 0 || length > kMaxFrameBytes || qsizetype(length) > data.size() - at)
            return MediaError{tr("The video clip is cut short.")};
        clip.frames.append(data.mid(at, length));
        at += length;
    }
    // VP8's frame tag: bit 0 clear on a key frame.
    if (clip.frames.isEmpty() || (uchar(clip.frames.first().at(0)) & 1) != 0)
        return MediaError{tr("The video clip does not start with a key frame.")};
    return clip;
}

MediaResult<void> EncodedClip::save(const QString &path) const
{
    QByteArray out(kFileHeaderSize, '\0');
    auto *header = reinterpret_cast<uchar *>(out.data());
    memcpy(header, "DKIF", 4);
    qToLittleEndian<quint16>(0, header + 4);
    qToLittleEndian<quint16>(kFileHeaderSize, header + 6);
    memcpy(header + 8, "VP80", 4);
    // Width, height and frame rate are stored at the same offsets load() reads; width and height
    // are cut to 16 bits.
    qToLittleEndian<quint16>(quint16(size.width()), header + 12);
    qToLittleEndian<quint16>(quint16(size.height()), header + 14);
    qToLittleEndian<quint32>(quint32(fpsNumerator), header + 16);
    qToLittleEndian<quint32>(quint32(fpsDenominator), header + 20);
    // The frame count written here is not read back by load().
    qToLittleEndian<quint32>(quint32(frames.size()), header + 24);
    quint64 index = 0;
    for (const QByteArray &frame : frames) {
        uchar frameHeader[kFrameHeaderSize];
        qToLittleEndian<quint32>(quint32(frame.size()), frameHeader);
        // Each frame's timestamp is its index: 0, 1, 2 and so on.
        qToLittleEndian<quint64>(index++, frameHeader + 4);
        out.append(reinterpret_cast<const char *>(frameHeader), kFrameHeaderSize);
        out.append(frame);
    }
    QFile file(path);
    // A short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return MediaError{tr("The video clip cannot be written.")};
    return {};
}

QList<GstElement *> EncodedClip::makeLiveSource(std::shared_ptr<const EncodedClip> clip)
{
    GstElement *source = gstsupport::make("appsrc");
    GstElement *pace = gstsupport::make("clocksync");
    // With no appsrc or no frames, no callback is installed, so pushNextFrame never runs on an
    // empty clip.
    if (source && !clip->frames.isEmpty()) {
        GstCaps *caps =
            gst_caps_new_simple("video/x-vp8", "width", G_TYPE_INT, clip->size.width(), "height",
                                G_TYPE_INT, clip->size.height(), "framerate", GST_TYPE_FRACTION,
                                clip->fpsNumerator, clip->fpsDenominator, nullptr);
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                     "max-buffers", guint64(1), nullptr);
        gst_caps_unref(caps);
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = pushNextFrame;
        // The Player holds the shared clip and is deleted by the destroy notify when the callbacks
        // are replaced or the appsrc goes away.
        gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, new Player{std::move(clip)},
                                  [](gpointer data) { delete static_cast<Player *>(data); });
    }
    // clocksync holds each buffer until its timestamp on the pipeline clock, which sets the pace.
    return {source, pace};
}
