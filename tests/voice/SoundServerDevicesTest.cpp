// The sound server's devices against a real PulseAudio on a private socket:
// absent at first, started later, given a new device, stopped and started
// again, all while the program (this test) keeps running.
#include "voice/SoundServerDevices.h"
#include "PrivatePulse.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

bool has(const QList<AudioDevice> &devices, const QString &id)
{
    return std::any_of(devices.cbegin(), devices.cend(),
                       [&](const AudioDevice &d) { return d.id == id; });
}

} // namespace

TEST(SoundServerDevices, NoticesTheServerStartStopAndRestartWithoutARestart)
{
    if (!PrivatePulse::available())
        GTEST_SKIP() << "needs pulseaudio and pactl";
    QTemporaryDir dir;
    PrivatePulse pulse(dir.path());

    {
        SoundServerDevices devices;
        int changes = 0;
        QObject::connect(&devices, &AudioDeviceManager::devicesChanged, [&] { ++changes; });

        // Nothing runs yet: said at once, with no devices.
        devices.prepare();
        EXPECT_FALSE(devices.isSoundServerRunning());
        EXPECT_TRUE(devices.inputDevices().isEmpty());
        EXPECT_TRUE(devices.outputDevices().isEmpty());

        // Started later: found, with its microphone and speaker; the
        // speaker's monitor is no microphone.
        pulse.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return devices.isSoundServerRunning() &&
                       has(devices.inputDevices(), QStringLiteral("test_mic")) &&
                       has(devices.outputDevices(), QStringLiteral("test_speaker"));
            },
            15000));
        EXPECT_FALSE(has(devices.inputDevices(), QStringLiteral("test_speaker.monitor")));
        EXPECT_GT(changes, 0);

        // A headset plugged in.
        ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                 QStringLiteral("sink_name=headset")}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return has(devices.outputDevices(), QStringLiteral("headset")); }, 5000));

        // Stopped: noticed, and the lists are empty.
        pulse.stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !devices.isSoundServerRunning(); }, 5000));
        EXPECT_TRUE(devices.outputDevices().isEmpty());

        // Started again: found again.
        pulse.start();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return devices.isSoundServerRunning() &&
                       has(devices.outputDevices(), QStringLiteral("test_speaker"));
            },
            15000));
    }
}
