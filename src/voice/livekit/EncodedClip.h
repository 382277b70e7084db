#pragma once

#include "voice/RoomClient.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <gst/gst.h>

#include <memory>

// A short VP8 clip already encoded, kept in an IVF file (the plain container
// of libvpx's tools). Played as a live camera it costs no encoder: a
// benchmark can run several 720p30 senders on a small machine and the
// receivers really get 30 frames a second.
struct EncodedClip {
    QSize size;
    int fpsNumerator = 30;
    int fpsDenominator = 1;
    QList<QByteArray> frames; // the first is a key frame

    static MediaResult<EncodedClip> load(const QString &path);
    MediaResult<void> save(const QString &path) const;

    // appsrc → clocksync, ready to link to a VP8 payloader: the frames in a
    // loop at the clip's rate, timestamped on the pipeline's running time.
    // Null elements when GStreamer lacks one.
    static QList<GstElement *> makeLiveSource(std::shared_ptr<const EncodedClip> clip);
};
