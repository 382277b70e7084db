/*
 * Synthesises short chimes as sums of decaying sine tones and plays each one once on the default
 * output. makeBuffer renders the tones into mono float samples. play copies those samples into a
 * QBuffer that a QAudioSink reads. stopCurrent tears both down when playback goes idle, when it
 * fails, or when a newer chime starts.
 */
#include "voice/VoiceChime.h"

#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <numbers>

VoiceChime::VoiceChime(QObject *parent) : QObject(parent) {}

VoiceChime::~VoiceChime()
{
    stopCurrent();
}

VoiceChime &VoiceChime::shared()
{
    // The instance is created on first use and never deleted, so it outlives every caller.
    static VoiceChime *instance = new VoiceChime;
    return *instance;
}

QList<VoiceChime::Tone> VoiceChime::joinTones()
{
    return {{659, 0, 0.35, 0.18}, {988, 0.12, 0.45, 0.14}};
}

QList<VoiceChime::Tone> VoiceChime::leaveTones()
{
    return {{784, 0, 0.30, 0.12}, {587, 0.11, 0.40, 0.09}};
}

QAudioFormat VoiceChime::format()
{
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    return format;
}

std::optional<std::vector<float>> VoiceChime::makeBuffer(const QList<Tone> &tones)
{
    // The length is the latest tone end plus a 50 ms tail, and 0.55 s of silence when there are no
    // tones. For the join chime this is max(0.35, 0.12 + 0.45) = 0.57 s, plus 0.05 gives 0.62 s,
    // which is 27342 frames.
    double length = 0.5;
    if (!tones.isEmpty()) {
        length = 0;
        for (const Tone &tone : tones)
            length = std::max(length, tone.start + tone.duration);
    }
    length += 0.05;
    const double exactFrames = kSampleRate * length;
    // The negated test also rejects NaN, along with lengths under one frame and frame counts too
    // large for quint32.
    if (!(exactFrames >= 1) || exactFrames > 0xFFFFFFFFu)
        return std::nullopt;
    const auto frames = static_cast<quint32>(exactFrames);

    std::vector<float> samples(frames);
    for (quint32 i = 0; i < frames; ++i) {
        const double t = double(i) / kSampleRate;
        double sum = 0;
        for (const Tone &tone : tones) {
            if (t < tone.start || t >= tone.start + tone.duration)
                continue;
            const double u = t - tone.start;
            // The envelope falls to about 2% by the tone's end, and the clamp below keeps
            // overlapping tones under full scale.
            const double decay = std::exp(-4 * u / tone.duration);
            const double attack = std::min(u / 0.01, 1.0); // a 10 ms fade-in avoids a click
            sum += decay * attack * tone.gain * std::sin(2 * std::numbers::pi * tone.frequency * u);
        }
        samples[i] = float(std::clamp(sum, -0.95, 0.95));
    }
    return samples;
}

void VoiceChime::play(const QList<Tone> &tones)
{
    const auto samples = makeBuffer(tones);
    if (!samples)
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    // A new chime replaces the one playing rather than queueing behind it.
    stopCurrent();
    m_buffer = new QBuffer(this);
    m_buffer->setData(reinterpret_cast<const char *>(samples->data()),
                      qsizetype(samples->size() * sizeof(float)));
    m_buffer->open(QIODevice::ReadOnly);
    m_sink = new QAudioSink(device, format(), this);
    QAudioSink *sink = m_sink;
    // Checking against m_sink ignores a late idle signal from a sink that a newer chime has
    // already replaced.
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        if (state == QAudio::IdleState && sink == m_sink)
            stopCurrent();
    });
    m_sink->start(m_buffer);
    if (m_sink->error() != QAudio::NoError) {
        stopCurrent();
        return;
    }
    ++m_playCount;
}

void VoiceChime::stopCurrent()
{
    if (m_sink) {
        QAudioSink *sink = std::exchange(m_sink, nullptr);
        // The signals are disconnected before stopping, so that stop's own state change cannot
        // re-enter through the idle handler. Deletion is deferred because this may run inside that
        // sink's own signal.
        sink->disconnect(this);
        sink->stop();
        sink->deleteLater();
    }
    if (m_buffer)
        std::exchange(m_buffer, nullptr)->deleteLater();
}
