#pragma once

#include "voice/RoomClient.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <gst/gst.h>

// The sound-card end of a room's audio, in a pipeline of its own: the
// microphone (pulsesrc → interaudiosink) or the speaker (interaudiosrc →
// pulsesink). The room's WebRTC pipeline meets it through an inter channel,
// whose other end gives silence while this side is away. So a device that is
// switched or unplugged, or a sound server that stops and restarts, never
// ends the call: this side is built again on the device chosen now, once the
// server answers. Main thread only.
class DeviceAudio : public QObject {
    Q_OBJECT
public:
    enum class Direction { Capture, Playback };

    // `devices` says which device to use and when the server comes back;
    // without it the system default is used and a failure is retried.
    DeviceAudio(Direction direction, QPointer<AudioDeviceManager> devices,
                QObject *parent = nullptr);
    ~DeviceAudio() override;

    // The name both ends of the inter channel use (unique per object).
    QString channel() const { return m_channel; }
    // The element the room's pipeline links to: interaudiosink for playback,
    // interaudiosrc for capture (made once; the caller adds it to its bin).
    GstElement *makeRoomEnd() const;
    void start();

    bool isRunning() const { return m_pipeline != nullptr; }
    // The device the running pipeline opened; empty: the default.
    QString deviceInUse() const { return m_device; }

signals:
    // The pipeline was built again (after a switch or a recovery).
    void restarted();

private:
    QString wantedDevice() const;
    bool serverRunning() const;
    void follow();
    void build();
    void stop();
    void failed();
    static GstBusSyncReply onBus(GstBus *bus, GstMessage *message, gpointer data);

    Direction m_direction;
    QPointer<AudioDeviceManager> m_devices;
    QString m_channel;
    GstElement *m_pipeline = nullptr;
    QString m_device;
    bool m_wanted = false;
    QTimer m_retry;
    // Handed to the bus handler of each pipeline built: errors of an older
    // one are ignored.
    struct Watch {
        QPointer<DeviceAudio> owner;
        quint64 serial;
    };
    quint64 m_serial = 0;
};
