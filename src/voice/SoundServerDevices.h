#pragma once

#include "voice/RoomClient.h"

#include <memory>

// Microphones and speakers of the sound server (PulseAudio, or PipeWire's
// PulseAudio service), watched for as long as the program runs: devices that
// come and go update the lists, and a server that stops, restarts or starts
// only after the program did is noticed and listed again, without a restart.
// Monitors of outputs are not microphones and are left out of the inputs. Ids
// are the server's source and sink names, which pulsesrc/pulsesink take as
// "device".
class SoundServerDevices : public AudioDeviceManager {
    Q_OBJECT
public:
    explicit SoundServerDevices(QObject *parent = nullptr);
    ~SoundServerDevices() override;

    // Starts watching on the first call and waits briefly for the server's
    // first answer, so that the lists are current when it returns.
    void prepare() override;
    QList<AudioDevice> inputDevices() const override { return m_inputs; }
    QList<AudioDevice> outputDevices() const override { return m_outputs; }
    QString currentInputId() const override { return m_input; }
    QString currentOutputId() const override { return m_output; }
    void setCurrentInput(const QString &id) override;
    void setCurrentOutput(const QString &id) override;
    bool isSoundServerRunning() const override { return m_running; }

    struct Snapshot {
        bool running = false;
        QList<AudioDevice> inputs;
        QList<AudioDevice> outputs;
        friend bool operator==(const Snapshot &, const Snapshot &) = default;
    };

private:
    class Watcher;
    void apply(const Snapshot &snapshot);

    std::unique_ptr<Watcher> m_watcher;
    bool m_running = false;
    QList<AudioDevice> m_inputs;
    QList<AudioDevice> m_outputs;
    QString m_input;
    QString m_output;
};
