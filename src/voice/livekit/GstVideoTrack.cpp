#include "voice/livekit/GstVideoTrack.h"

#include "voice/livekit/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

GstVideoTrack::GstVideoTrack(QString sid, std::shared_ptr<Slot> slot, QObject *parent)
    : VideoTrack(parent), m_sid(std::move(sid)), m_slot(std::move(slot))
{
    QMutexLocker lock(&m_slot->mutex);
    m_slot->owner = this;
}

GstVideoTrack::~GstVideoTrack()
{
    QMutexLocker lock(&m_slot->mutex);
    m_slot->owner = nullptr;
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

GstElement *GstVideoTrack::makeSink(const std::shared_ptr<Slot> &frameSlot)
{
    GstElement *sink = gstsupport::make("appsink");
    if (!sink)
        return nullptr;
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(sink, "caps", caps, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 1, "drop",
                 TRUE, nullptr);
    gst_caps_unref(caps);
    auto *slot = new std::shared_ptr<Slot>(frameSlot);
    g_signal_connect_data(
        sink, "new-sample", G_CALLBACK(onSample), slot,
        [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Slot> *>(data); },
        GConnectFlags(0));
    return sink;
}

GstFlowReturn GstVideoTrack::onSample(GstElement *sink, gpointer data)
{
    const std::shared_ptr<Slot> slot = *static_cast<std::shared_ptr<Slot> *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    QImage image;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        // BGRx in memory is QImage's RGB32 on little-endian machines.
        image = QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                       GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                       GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32)
                    .copy();
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    if (image.isNull())
        return GST_FLOW_OK;

    QMutexLocker lock(&slot->mutex);
    slot->frame = std::move(image);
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
