#include "voice/livekit/GstVideoTrack.h"

#include "voice/livekit/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <utility>

GstVideoTrack::GstVideoTrack(QString sid, std::shared_ptr<Slot> slot, QObject *parent)
    : VideoTrack(parent), m_sid(std::move(sid)), m_slot(std::move(slot))
{
    QMutexLocker lock(&m_slot->mutex);
    m_slot->owner = this;
    lock.unlock();
    connect(this, &VideoTrack::shownSizeChanged, this, [this] {
        QMutexLocker lock(&m_slot->mutex);
        m_slot->shown = shownSize();
    });
}

GstVideoTrack::~GstVideoTrack()
{
    // The sink may outlive the track (its branch stays in the pipeline until
    // the room is left); the frames go now.
    QMutexLocker lock(&m_slot->mutex);
    m_slot->owner = nullptr;
    m_slot->frame = QImage();
    m_slot->spare = QImage();
}

QImage GstVideoTrack::currentFrame() const
{
    QMutexLocker lock(&m_slot->mutex);
    return m_slot->frame;
}

quint64 GstVideoTrack::frameCount() const
{
    QMutexLocker lock(&m_slot->mutex);
    return m_slot->count;
}

QSize GstVideoTrack::frameSizeFor(QSize source, QSize shown, int maxWidth)
{
    if (source.isEmpty())
        return source;
    qreal scale = 1.0;
    if (!shown.isEmpty())
        scale = std::min(1.0, std::max(qreal(shown.width()) / source.width(),
                                       qreal(shown.height()) / source.height()));
    if (maxWidth > 0)
        scale = std::min(scale, qreal(maxWidth) / source.width());
    if (scale >= 1.0)
        return source;
    const auto even = [](qreal length, int limit) {
        return std::clamp(int(std::lround(length)) & ~1, 2, std::max(2, limit & ~1));
    };
    return {even(source.width() * scale, source.width()),
            even(source.height() * scale, source.height())};
}

// What the sink's streaming thread keeps between frames.
struct GstVideoTrack::Converter {
    std::shared_ptr<Slot> slot;
    int maxWidth = 0;
    GstCaps *caps = nullptr; // of the frames `converter` was made for
    QSize shown;             // and the shown size it was made for
    GstVideoInfo in{};
    GstVideoInfo out{};
    GstVideoConverter *converter = nullptr;

    ~Converter()
    {
        if (converter)
            gst_video_converter_free(converter);
        if (caps)
            gst_caps_unref(caps);
    }

    bool prepare(GstCaps *frameCaps, QSize shownNow)
    {
        if (caps && gst_caps_is_equal(caps, frameCaps) && shown == shownNow)
            return converter != nullptr;
        gst_caps_replace(&caps, frameCaps);
        shown = shownNow;
        if (converter)
            gst_video_converter_free(converter);
        converter = nullptr;
        if (!gst_video_info_from_caps(&in, frameCaps) || in.width <= 0 || in.height <= 0)
            return false;
        const QSize size = frameSizeFor(QSize(in.width, in.height), shown, maxWidth);
        const int width = size.width();
        const int height = size.height();
        // BGRx in memory is QImage's RGB32 on little-endian machines.
        gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, guint(width), guint(height));
        // The converter changes pixels only, not timing.
        GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
        GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
        GST_VIDEO_INFO_INTERLACE_MODE(&out) = GST_VIDEO_INFO_INTERLACE_MODE(&in);
        // No dithering: the picture is shown, not processed further. Scaled
        // down bilinearly from the two nearest pixels, as a painter draws a
        // picture smaller: the default cubic filter widens with the factor
        // and took 2.8 ms a frame from 720p to a small tile (0.5 ms this way,
        // 1.0 ms converting at full size).
        converter = gst_video_converter_new(
            &in, &out,
            gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD,
                              GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
                              GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
                              GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR,
                              GST_VIDEO_CONVERTER_OPT_RESAMPLER_TAPS, G_TYPE_UINT, 2u, nullptr));
        return converter != nullptr;
    }

    // Converts `buffer` into `image` (of the output size, not shared).
    bool convert(GstBuffer *buffer, QImage &image)
    {
        GstVideoFrame source;
        if (!gst_video_frame_map(&source, &in, buffer, GST_MAP_READ))
            return false;
        GstVideoInfo target = out;
        target.stride[0] = int(image.bytesPerLine());
        target.size = gsize(image.sizeInBytes());
        GstBuffer *wrapped = gst_buffer_new_wrapped_full(
            GstMemoryFlags(0), image.bits(), target.size, 0, target.size, nullptr, nullptr);
        GstVideoFrame destination;
        const bool mapped = gst_video_frame_map(&destination, &target, wrapped, GST_MAP_WRITE);
        if (mapped) {
            gst_video_converter_frame(converter, &source, &destination);
            gst_video_frame_unmap(&destination);
        }
        gst_buffer_unref(wrapped);
        gst_video_frame_unmap(&source);
        return mapped;
    }
};

GstElement *GstVideoTrack::makeSink(const std::shared_ptr<Slot> &frameSlot, int maxWidth)
{
    GstElement *sink = gstsupport::make("appsink");
    if (!sink)
        return nullptr;
    // Raw frames in system memory, in the decoder's own format: converting
    // to RGB in a separate element would add a pool of full-size RGB frames
    // per stream and a copy of each frame.
    GstCaps *caps = gst_caps_from_string("video/x-raw");
    g_object_set(sink, "caps", caps, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 1, "drop",
                 TRUE, nullptr);
    gst_caps_unref(caps);
    auto *converter = new Converter;
    converter->slot = frameSlot;
    converter->maxWidth = maxWidth;
    g_signal_connect_data(
        sink, "new-sample", G_CALLBACK(onSample), converter,
        [](gpointer data, GClosure *) { delete static_cast<Converter *>(data); }, GConnectFlags(0));
    return sink;
}

GstFlowReturn GstVideoTrack::onSample(GstElement *sink, gpointer data)
{
    // Streaming thread; the sink calls here one frame at a time.
    auto *converter = static_cast<Converter *>(data);
    const std::shared_ptr<Slot> &slot = converter->slot;
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    bool shown = false;
    QSize shownSize;
    {
        QMutexLocker lock(&slot->mutex);
        shownSize = slot->shown;
        // Without a track (not made yet, or gone) nobody can see the frame.
        shown = !slot->owner.isNull() && (!shownSize.isValid() || !shownSize.isEmpty());
    }
    QImage image;
    if (shown && converter->prepare(gst_sample_get_caps(sample), shownSize)) {
        const QSize size(GST_VIDEO_INFO_WIDTH(&converter->out),
                         GST_VIDEO_INFO_HEIGHT(&converter->out));
        {
            QMutexLocker lock(&slot->mutex);
            image = std::move(slot->spare);
            slot->spare = QImage();
        }
        // Still shown somewhere (the main thread's copy): leave it be.
        if (image.size() != size || !image.isDetached())
            image = QImage(size, QImage::Format_RGB32);
        if (image.isNull() || !converter->convert(gst_sample_get_buffer(sample), image))
            image = QImage();
    }
    gst_sample_unref(sample);
    if (image.isNull())
        return GST_FLOW_OK;

    QMutexLocker lock(&slot->mutex);
    slot->spare = std::exchange(slot->frame, std::move(image));
    ++slot->count;
    if (!slot->handOverPending && slot->owner) {
        slot->handOverPending = true;
        // Posting under the lock: the owner cannot be destroyed meanwhile.
        gstsupport::postTo(slot->owner.data(), [slot] {
            {
                QMutexLocker lock(&slot->mutex);
                slot->handOverPending = false;
                if (!slot->owner)
                    return;
            }
            emit slot->owner->frameChanged();
        });
    }
    return GST_FLOW_OK;
}
