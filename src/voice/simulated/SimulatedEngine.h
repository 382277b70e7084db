#pragma once

#include "voice/RoomClient.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class SimulatedRoom;

// Audio devices that exist only in memory.
class SimulatedAudioDevices : public AudioDeviceManager {
    Q_OBJECT
public:
    SimulatedAudioDevices();
    void prepare() override { ++prepareCount; }
    QList<AudioDevice> inputDevices() const override { return inputs; }
    QList<AudioDevice> outputDevices() const override { return outputs; }
    QString currentInputId() const override { return currentInput; }
    QString currentOutputId() const override { return currentOutput; }
    void setCurrentInput(const QString &id) override
    {
        if (std::exchange(currentInput, id) != id)
            emit devicesChanged();
    }
    void setCurrentOutput(const QString &id) override
    {
        if (std::exchange(currentOutput, id) != id)
            emit devicesChanged();
    }
    // The script changed the lists or the server: tells whoever listens.
    void changed() { emit devicesChanged(); }
    bool isSoundServerRunning() const override { return soundServerRunning; }

    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;
    QString currentInput;
    QString currentOutput;
    bool soundServerRunning = true;
    int prepareCount = 0;
};

// Makes simulated rooms and scripts how their operations go. Operations named
// in `held` ("connect", "microphone", "camera", "publish", "unpublish",
// "disconnect") wait until release() lets them go; those in `failures` fail
// with the given text.
class SimulatedEngine : public QObject, public MediaEngine {
    Q_OBJECT
public:
    struct Person {
        std::optional<QString> identity;
        std::optional<QString> name;
        QList<TrackSource> tracks;
        bool speaking = false;
        bool micMuted = false;
    };

    SimulatedEngine();
    ~SimulatedEngine() override;

    std::unique_ptr<RoomClient> createRoom() override;
    AudioDeviceManager &audioDevices() override { return m_devices; }
    SimulatedAudioDevices &devices() { return m_devices; }
    QString videoCodecUnavailableReason(VideoCodec codec) const override
    {
        return unsendableCodecs.value(codec);
    }

    // The newest room made, and every room made so far (absent once destroyed).
    SimulatedRoom *lastRoom() const;
    QList<QPointer<SimulatedRoom>> rooms() const { return m_rooms; }

    // ---- script ----
    QString localIdentity = QStringLiteral("me");
    QString localName = QStringLiteral("Me");
    QList<Person> alreadyInRoom; // present when a room connects, without events
    QHash<QString, QString> failures;
    QSet<QString> held;
    // Codecs that cannot be sent, with the reason; as GStreamer 1.22: AV1.
    QMap<VideoCodec, QString> unsendableCodecs{
        {VideoCodec::AV1, QStringLiteral("AV1 cannot be sent: this system's GStreamer (1.22) has "
                                         "no AV1 RTP payloader.")}};
    bool animate = false;   // video tracks draw new frames on a timer
    int connectDelayMs = 0; // a slow connection
    void release(const QString &operation);

    // A lively room for trying the screens: four people, two cameras, a
    // screen share, a muted microphone and someone speaking now and then.
    static std::unique_ptr<SimulatedEngine> demo();

signals:
    void released(const QString &operation);

private:
    SimulatedAudioDevices m_devices;
    QList<QPointer<SimulatedRoom>> m_rooms;
};
