#pragma once

#include "voice/RoomClient.h"

#include <QImage>
#include <QMutex>
#include <QPointer>

#include <gst/gst.h>

#include <memory>

// A video track fed by an appsink: frames arrive on a streaming thread as
// decoded (I420 or any raw format), are converted there straight into a
// QImage — scaled down to the size it is shown at and to a width limit when
// one is set, and not at all while it is not shown — and the newest is kept;
// frameChanged() is emitted on the main thread (at most one hand-over waits
// in the queue at a time, so a slow main thread drops frames instead of
// piling them up). The image of the frame before last is written over when
// nobody holds it any more, so a stream costs about two frames of memory.
class GstVideoTrack : public VideoTrack {
    Q_OBJECT
public:
    // Where a sink leaves frames; shared by the sink (streaming thread) and
    // the track (main thread), so a sink can be made before its track.
    struct Slot {
        QMutex mutex;
        QImage frame;
        QImage spare; // the previous frame, to write the next one into
        quint64 count = 0;
        bool handOverPending = false;
        // The size the track is shown at (device pixels): invalid until
        // known (frames as they come), empty while not shown (none made).
        QSize shown;
        QPointer<GstVideoTrack> owner; // set and cleared on the main thread, under the mutex
    };

    GstVideoTrack(QString sid, std::shared_ptr<Slot> slot, QObject *parent = nullptr);
    explicit GstVideoTrack(QString sid, QObject *parent = nullptr)
        : GstVideoTrack(std::move(sid), std::make_shared<Slot>(), parent)
    {
    }
    ~GstVideoTrack() override;

    QString sid() const override { return m_sid; }
    void setSid(const QString &sid) { m_sid = sid; }
    QImage currentFrame() const override;
    // Frames delivered so far (for tests and figures).
    quint64 frameCount() const;

    // The size a frame of `source` is converted to, to fill `shown` keeping
    // its aspect ratio (invalid: as it comes) and at most `maxWidth` wide (0:
    // no limit); never larger than the source, scaled sizes even.
    static QSize frameSizeFor(QSize source, QSize shown, int maxWidth = 0);

    // An appsink that fills `slot` with frames at most `maxWidth` wide (0: as
    // they come); safe on any thread. The caller adds it to a pipeline.
    static GstElement *makeSink(const std::shared_ptr<Slot> &slot, int maxWidth = 0);
    GstElement *makeSink(int maxWidth = 0) { return makeSink(m_slot, maxWidth); }

private:
    struct Converter;
    static GstFlowReturn onSample(GstElement *sink, gpointer data);

    QString m_sid;
    std::shared_ptr<Slot> m_slot;
};
