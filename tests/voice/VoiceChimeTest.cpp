/*
 * Checks the chime's sample buffer against a reference formula, then plays chimes through a real
 * sound server. expectedSample recomputes each frame in double precision from the same tone list,
 * so the buffer tests compare frame by frame. The length cases fix the frame count of the join,
 * leave and empty chimes. The playback fixture makes sure a PulseAudio server exists before Qt
 * first looks for audio devices, and the last test checks that one chime's sink replaces another
 * and clears itself when done.
 */
#include "voice/VoiceChime.h"

#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Reference value of frame i at 44100 frames per second. Each tone sounds only on the half-open
// span [start, start + duration), rises linearly over its first 10 ms and decays as
// exp(-4u/duration), and the sum of all tones is clipped to ±0.95. Example: 5 ms into a tone the
// attack factor is 0.005/0.01 = 0.5, and at its last instant the decay has fallen to exp(-4) ≈
// 0.018.
double expectedSample(const QList<VoiceChime::Tone> &tones, int i)
{
    const double t = double(i) / 44100;
    double sum = 0;
    for (const auto &tone : tones) {
        if (t < tone.start || t >= tone.start + tone.duration)
            continue;
        const double u = t - tone.start;
        sum += std::exp(-4 * u / tone.duration) * std::min(u / 0.01, 1.0) * tone.gain *
               std::sin(2 * M_PI * tone.frequency * u);
    }
    return std::clamp(sum, -0.95, 0.95);
}

} // namespace

struct LengthCase {
    const char *name;
    QList<VoiceChime::Tone> tones;
    size_t frames;
};

class VoiceChimeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(VoiceChimeLength, FrameCounts)
{
    const auto buffer = VoiceChime::makeBuffer(GetParam().tones);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(buffer->size(), GetParam().frames);
}

// The empty list still gives 24255 frames, 0.55 s at 44100 per second, so a chime has a fixed
// length even with no tones; the join and leave lists come to 27342 and 24696 frames.
INSTANTIATE_TEST_SUITE_P(Cases, VoiceChimeLength,
                         ::testing::Values(LengthCase{"join", VoiceChime::joinTones(), 27342},
                                           LengthCase{"leave", VoiceChime::leaveTones(), 24696},
                                           LengthCase{"empty", {}, 24255}));

TEST(VoiceChime, SamplesFollowTheEnvelopeOfEachTone)
{
    for (const auto &tones : {VoiceChime::joinTones(), VoiceChime::leaveTones()}) {
        const auto buffer = VoiceChime::makeBuffer(tones);
        ASSERT_TRUE(buffer);
        // Index 441 is exactly 0.01 s, where the attack ramp reaches full gain. The 1e-6 tolerance
        // absorbs the buffer storing float samples while the reference is computed in double.
        for (int i : {0, 1, 100, 441, 5000, 5292, 10000, 15435, 20000, 22490, 24000})
            EXPECT_NEAR((*buffer)[size_t(i)], expectedSample(tones, i), 1e-6) << i;
    }
}

TEST(VoiceChime, TheTailAndAnEmptyChimeAreSilent)
{
    // The loop starts one frame past ceil(0.57 × 44100) and runs to the end of the buffer, so
    // every later frame must be exactly zero, not just small.
    const auto join = VoiceChime::makeBuffer(VoiceChime::joinTones());
    // After the second tone's end (0.57 s) nothing sounds.
    for (size_t i = size_t(std::ceil(0.57 * 44100)) + 1; i < join->size(); ++i)
        ASSERT_EQ((*join)[i], 0.0f) << i;
    const auto empty = VoiceChime::makeBuffer({});
    for (float sample : *empty)
        ASSERT_EQ(sample, 0.0f);
}

TEST(VoiceChime, LoudSumsAreClippedAndToneEndsAreOpen)
{
    // Two loud tones in phase would reach 1.6.
    const QList<VoiceChime::Tone> loud = {{441, 0, 0.1, 0.8}, {441, 0, 0.1, 0.8}};
    // At 441 Hz one period is exactly 100 frames. After the 441-frame attack the two tones sum to
    // about 1.6 × exp(-0.4) ≈ 1.07, above the clip, so the peak must equal the 0.95 clip level
    // exactly.
    const auto buffer = VoiceChime::makeBuffer(loud);
    float peak = 0;
    for (float s : *buffer)
        peak = std::max(peak, std::abs(s));
    EXPECT_FLOAT_EQ(peak, 0.95f);
    // A tone ending exactly at a frame contributes nothing there.
    const QList<VoiceChime::Tone> edge = {{1000, 0, 0.5, 0.5}};
    // Frame 22050 is t = 0.5 s, exactly start + duration. The span is half-open, so the tone is
    // left out there and the frame stays zero.
    EXPECT_EQ((*VoiceChime::makeBuffer(edge))[22050], 0.0f);
}

// Plays through PulseAudio's null sink when the sound server is installed.
class VoiceChimePlayback : public ::testing::Test {
protected:
    // Skips rather than fails when pulseaudio is absent, when a server started here never creates
    // its socket, or when Qt sees no default output. A server is started only if the socket under
    // XDG_RUNTIME_DIR is missing: with -n so no default configuration loads, with no idle exit,
    // and with the native Unix protocol and a null sink to play into.
    void SetUp() override
    {
        const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulse.isEmpty())
            GTEST_SKIP() << "pulseaudio is not installed";
        // Qt asks the sound server once, so it must run before the first question.
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/native";
        if (!QFile::exists(socket)) {
            server.start(pulse, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                 QStringLiteral("--exit-idle-time=-1"),
                                 QStringLiteral("--load=module-native-protocol-unix"),
                                 QStringLiteral("--load=module-null-sink sink_name=nullsink")});
            if (!server.waitForStarted(5000) ||
                !QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000))
                GTEST_SKIP() << "pulseaudio did not start";
        }
        if (!QTest::qWaitFor([] { return !QMediaDevices::defaultAudioOutput().isNull(); }, 5000))
            GTEST_SKIP() << "no audio output appeared";
    }
    // Stops only a server this fixture launched. When one was already running, the QProcess was
    // never started, stays NotRunning and is left alone.
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }
    QProcess server;
};

TEST_F(VoiceChimePlayback, PlaysAndANewChimeReplacesThePlayingOne)
{
    VoiceChime chime;
    chime.playJoin();
    QAudioSink *first = chime.currentSink();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(chime.playCount(), 1);
    // Waits until the first sink is actually active, so the leave chime below interrupts a chime
    // that is playing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state() == QAudio::ActiveState; }, 5000));
    // The QPointer becomes null if the replaced sink is deleted, so the check accepts either a
    // deleted sink or one left stopped when the leave chime took over.
    QPointer<QAudioSink> watched(first);
    chime.playLeave();
    EXPECT_NE(chime.currentSink(), first);
    EXPECT_EQ(chime.playCount(), 2);
    EXPECT_TRUE(!watched || watched->state() == QAudio::StoppedState);
    // It finishes by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chime.currentSink() == nullptr; }, 10000));
}
