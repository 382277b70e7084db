/*
 * MediaPreferences is tested against a temporary INI file, simulated audio devices and fake
 * cameras. It is opened once for default values and opened again over the same file to act as a
 * restart. Values written straight into that file check how it reads them back. The tests also
 * check that choosing an audio device selects it on the devices object at once, and that an
 * unplugged camera falls back.
 */
#include "VoiceFixture.h"

#include <gtest/gtest.h>

namespace {

struct PrefsFixture {
    // Each call builds a new MediaPreferences over a new QSettings on the same file, so what an
    // earlier instance wrote is read back as it would be after a restart.
    std::unique_ptr<MediaPreferences> open()
    {
        return std::make_unique<MediaPreferences>(
            std::make_unique<QSettings>(path(), QSettings::IniFormat), devices, cameras);
    }
    QString path() const { return dir.filePath(QStringLiteral("prefs.ini")); }
    // The temporary QSettings writes its change when it is destroyed at the end of this statement,
    // so the value is on disk before open() reads it.
    void store(const QString &key, const QVariant &value)
    {
        QSettings(path(), QSettings::IniFormat).setValue(key, value);
    }
    QTemporaryDir dir;
    SimulatedAudioDevices devices;
    FakeCameras cameras;
};

} // namespace

TEST(MediaPreferences, AFreshInstallationHasTheDefaults)
{
    PrefsFixture f;
    auto prefs = f.open();
    EXPECT_EQ(prefs->audioInputId(), QString());
    EXPECT_EQ(prefs->audioOutputId(), QString());
    EXPECT_EQ(prefs->cameraId(), QString());
    EXPECT_EQ(prefs->codec(), QStringLiteral("vp8"));
    EXPECT_EQ(prefs->fps(), 30);
}

TEST(MediaPreferences, ValuesSurviveARestart)
{
    PrefsFixture f;
    {
        auto prefs = f.open();
        prefs->setAudioInputId(QStringLiteral("sim-mic-usb"));
        prefs->setAudioOutputId(QStringLiteral("sim-out-usb"));
        prefs->setCameraId(QStringLiteral("/dev/video0"));
        prefs->setCodec(QStringLiteral("av1"));
        prefs->setFps(60);
    }
    auto prefs = f.open();
    EXPECT_EQ(prefs->audioInputId(), QStringLiteral("sim-mic-usb"));
    EXPECT_EQ(prefs->audioOutputId(), QStringLiteral("sim-out-usb"));
    EXPECT_EQ(prefs->cameraId(), QStringLiteral("/dev/video0"));
    EXPECT_EQ(prefs->codec(), QStringLiteral("av1"));
    EXPECT_EQ(prefs->fps(), 60);
}

struct FpsCase {
    QVariant stored;
    int used;
};

class MediaPreferencesFps : public ::testing::TestWithParam<FpsCase> {};

TEST_P(MediaPreferencesFps, OnlyThirtyOrSixtyAreUsed)
{
    PrefsFixture f;
    f.store(QStringLiteral("videoFps"), GetParam().stored);
    EXPECT_EQ(f.open()->fps(), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaPreferencesFps,
                         ::testing::Values(FpsCase{60, 60}, FpsCase{30, 30}, FpsCase{25, 30},
                                           FpsCase{0, 30}, FpsCase{-60, 30}, FpsCase{1000, 30},
                                           FpsCase{QStringLiteral("fast"), 30},
                                           FpsCase{QStringLiteral("60"), 60},
                                           FpsCase{QVariant(60.5), 30}));

struct CodecCase {
    QString name;
    VideoCodec codec;
};

class MediaPreferencesCodec : public ::testing::TestWithParam<CodecCase> {};

// The names are matched exactly and by case: "H264", the empty string and "theora" all give VP8.
TEST_P(MediaPreferencesCodec, MapsExactNamesElseVp8)
{
    EXPECT_EQ(MediaPreferences::videoCodec(GetParam().name), GetParam().codec);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaPreferencesCodec,
                         ::testing::Values(CodecCase{QStringLiteral("h264"), VideoCodec::H264},
                                           CodecCase{QStringLiteral("vp9"), VideoCodec::VP9},
                                           CodecCase{QStringLiteral("av1"), VideoCodec::AV1},
                                           CodecCase{QStringLiteral("vp8"), VideoCodec::VP8},
                                           CodecCase{QStringLiteral("H264"), VideoCodec::VP8},
                                           CodecCase{QString(), VideoCodec::VP8},
                                           CodecCase{QStringLiteral("theora"), VideoCodec::VP8}));

TEST(MediaPreferences, ChoosingAnAudioDeviceSelectsItAtOnce)
{
    PrefsFixture f;
    auto prefs = f.open();
    prefs->setAudioInputId(QStringLiteral("sim-mic-usb"));
    EXPECT_EQ(f.devices.currentInput, QStringLiteral("sim-mic-usb"));
    prefs->setAudioOutputId(QStringLiteral("sim-out-usb"));
    EXPECT_EQ(f.devices.currentOutput, QStringLiteral("sim-out-usb"));
    // "System default" stores the empty id and leaves the device selected.
    prefs->setAudioInputId(QString());
    EXPECT_EQ(prefs->audioInputId(), QString());
    EXPECT_EQ(f.devices.currentInput, QStringLiteral("sim-mic-usb"));
    EXPECT_EQ(QSettings(f.path(), QSettings::IniFormat).value("audioInputId").toString(),
              QString());
    // An unplugged device is ignored.
    prefs->setAudioOutputId(QStringLiteral("gone"));
    EXPECT_EQ(f.devices.currentOutput, QStringLiteral("sim-out-usb"));
}

TEST(MediaPreferences, AnUnpluggedCameraFallsBackToTheDefault)
{
    PrefsFixture f;
    f.cameras.cameras = {{QStringLiteral("/dev/video0"), QStringLiteral("Built-in")},
                         {QStringLiteral("/dev/video4"), QStringLiteral("USB")}};
    auto prefs = f.open();
    // Choosing "/dev/video9", which the fake cameras do not list, falls back to the first camera;
    // once the list is empty there is no device at all.
    prefs->setCameraId(QStringLiteral("/dev/video4"));
    EXPECT_EQ(prefs->cameraDevice()->name, QStringLiteral("USB"));
    prefs->setCameraId(QStringLiteral("/dev/video9"));
    EXPECT_EQ(prefs->cameraDevice()->name, QStringLiteral("Built-in"));
    f.cameras.cameras.clear();
    EXPECT_FALSE(prefs->cameraDevice().has_value());
}
