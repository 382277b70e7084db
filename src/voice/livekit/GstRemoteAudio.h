#pragma once

#include "voice/RoomClient.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>

// A remote participant's audio as it plays: a `volume` element in its
// decoding branch (setting the property is safe from any thread) and the
// level measured right after it.
class GstRemoteAudio : public RemoteAudioTrack {
public:
    // The level element's measurements, written on a streaming thread.
    struct Meter {
        std::atomic<double> peakDb{-200.0};
        std::atomic<qint64> updatedMs{0};
    };

    GstRemoteAudio(QString sid, GstElement *volume, std::shared_ptr<Meter> meter);
    ~GstRemoteAudio() override;

    QString sid() const override { return m_sid; }
    void setSid(const QString &sid) { m_sid = sid; }
    void setVolume(double volume) override;
    double volume() const override { return m_volume; }
    const std::shared_ptr<Meter> &meter() const { return m_meter; }

    // Attaches `meter` to a level element so that its messages reach it.
    static void attachMeter(GstElement *level, const std::shared_ptr<Meter> &meter);
    // Records a "level" element message in the meter of its element, if any.
    static void recordLevel(GstMessage *message);

private:
    QString m_sid;
    GstElement *m_volumeElement;
    std::shared_ptr<Meter> m_meter;
    double m_volume = 1.0;
};
