#pragma once

#include "voice/RoomClient.h"

#include <QMediaDevices>

// Microphones and speakers as Qt Multimedia lists them; on Linux their ids
// are PulseAudio source and sink names, which pulsesrc/pulsesink take as
// "device".
class PulseAudioDevices : public AudioDeviceManager {
    Q_OBJECT
public:
    explicit PulseAudioDevices(QObject *parent = nullptr);

    void prepare() override;
    QList<AudioDevice> inputDevices() const override { return m_inputs; }
    QList<AudioDevice> outputDevices() const override { return m_outputs; }
    QString currentInputId() const override { return m_input; }
    QString currentOutputId() const override { return m_output; }
    void setCurrentInput(const QString &id) override { m_input = id; }
    void setCurrentOutput(const QString &id) override { m_output = id; }

private:
    void refresh();

    QMediaDevices *m_devices = nullptr;
    QList<AudioDevice> m_inputs;
    QList<AudioDevice> m_outputs;
    QString m_input;
    QString m_output;
};
