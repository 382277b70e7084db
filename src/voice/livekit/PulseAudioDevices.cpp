/*
 * Keeps the microphone and speaker lists from Qt Multimedia current: prepare() creates one
 * QMediaDevices watcher and fills both lists, and each later input or output change rebuilds both
 * lists and emits devicesChanged().
 */
#include "voice/livekit/PulseAudioDevices.h"

#include <QAudioDevice>

PulseAudioDevices::PulseAudioDevices(QObject *parent) : AudioDeviceManager(parent) {}

void PulseAudioDevices::prepare()
{
    // The guard lets prepare() be called again without making a second watcher or connecting
    // refresh() twice.
    if (!m_devices) {
        m_devices = new QMediaDevices(this);
        connect(m_devices, &QMediaDevices::audioInputsChanged, this, &PulseAudioDevices::refresh);
        connect(m_devices, &QMediaDevices::audioOutputsChanged, this, &PulseAudioDevices::refresh);
    }
    refresh();
}

void PulseAudioDevices::refresh()
{
    const auto convert = [](const QList<QAudioDevice> &devices) {
        QList<AudioDevice> out;
        for (const QAudioDevice &d : devices)
            out.append(AudioDevice{QString::fromUtf8(d.id()), d.description()});
        return out;
    };
    m_inputs = convert(QMediaDevices::audioInputs());
    m_outputs = convert(QMediaDevices::audioOutputs());
    emit devicesChanged();
}
