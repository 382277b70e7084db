#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QList>
#include <QObject>

#include <optional>
#include <vector>

class QAudioSink;
class QBuffer;

// The two-note chimes that sound when someone arrives in or leaves the voice
// room, synthesised at play time (no sound files). Audio failures are silent.
class VoiceChime : public QObject {
    Q_OBJECT
public:
    struct Tone {
        double frequency; // Hz
        double start;     // seconds from the beginning of the chime
        double duration;  // seconds
        double gain;      // linear amplitude
    };

    static constexpr int kSampleRate = 44100;

    explicit VoiceChime(QObject *parent = nullptr);
    ~VoiceChime() override;

    static VoiceChime &shared();
    static QList<Tone> joinTones();
    static QList<Tone> leaveTones();

    // Synthesises and starts the chime; a chime still playing is cut off.
    void play(const QList<Tone> &tones);
    void playJoin() { play(joinTones()); }
    void playLeave() { play(leaveTones()); }

    // Mono 32-bit float samples at 44.1 kHz; nothing when the length is 0.
    static std::optional<std::vector<float>> makeBuffer(const QList<Tone> &tones);
    static QAudioFormat format();

    // For tests: the sink of the chime now playing, if any.
    QAudioSink *currentSink() const { return m_sink; }
    int playCount() const { return m_playCount; }

private:
    void stopCurrent();

    QAudioSink *m_sink = nullptr;
    QBuffer *m_buffer = nullptr;
    int m_playCount = 0;
};
