// The microphone's and the speaker's own pipelines against a real PulseAudio:
// a device chosen in a call is opened at once, and a sound server that stops
// and comes back is opened again, while the room's end of the channel keeps
// running throughout.
#include "voice/livekit/DeviceAudio.h"
#include "PrivatePulse.h"
#include "voice/SoundServerDevices.h"
#include "voice/livekit/GstSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <gst/app/gstappsink.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The room's side of a capture: interaudiosrc into an app sink, read for
// loudness.
class RoomEnd {
public:
    explicit RoomEnd(GstElement *source)
    {
        m_pipeline = gst_pipeline_new(nullptr);
        GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement *caps = gst_element_factory_make("capsfilter", nullptr);
        GstCaps *f32 = gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=1");
        g_object_set(caps, "caps", f32, nullptr);
        gst_caps_unref(f32);
        m_sink = gst_element_factory_make("appsink", nullptr);
        g_object_set(m_sink, "sync", FALSE, "max-buffers", 50, "drop", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), source, convert, caps, m_sink, nullptr);
        gst_element_link_many(source, convert, caps, m_sink, nullptr);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~RoomEnd()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    // The loudest sample of what arrives within the next `ms`.
    float peak(int ms)
    {
        float loudest = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents();
            GstSample *sample =
                gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 20 * GST_MSECOND);
            if (!sample)
                continue;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto *samples = reinterpret_cast<const float *>(map.data);
                for (gsize i = 0; i < map.size / sizeof(float); ++i)
                    loudest = std::max(loudest, std::abs(samples[i]));
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        return loudest;
    }

private:
    GstElement *m_pipeline = nullptr;
    GstElement *m_sink = nullptr;
};

// A 440 Hz tone played into the private server's speaker, whose monitor
// then serves as the microphone.
class Tone {
public:
    Tone()
    {
        m_pipeline = gst_pipeline_new(nullptr);
        GstElement *source = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(source, "is-live", TRUE, "freq", 440.0, "volume", 0.5, nullptr);
        GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
        g_object_set(sink, "device", "test_speaker", nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), source, sink, nullptr);
        gst_element_link(source, sink);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~Tone()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }

private:
    GstElement *m_pipeline = nullptr;
};

const QString toneMic = QStringLiteral("test_speaker.monitor");

} // namespace

TEST(DeviceAudio, TheMicrophoneFollowsTheChosenDeviceAndARestartedServer)
{
    if (!PrivatePulse::available() || !gstsupport::ensureInitialized())
        GTEST_SKIP() << "needs pulseaudio, pactl and GStreamer";
    QTemporaryDir dir;
    PrivatePulse pulse(dir.path());
    pulse.start();
    SoundServerDevices devices;
    devices.prepare();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.isSoundServerRunning(); }, 15000));
    ASSERT_TRUE(pulse.pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                             QStringLiteral("source_name=quiet_mic")}));

    auto tone = std::make_unique<Tone>();
    DeviceAudio microphone(DeviceAudio::Direction::Capture, &devices);
    RoomEnd room(microphone.makeRoomEnd());
    devices.setCurrentInput(toneMic);
    microphone.start();
    ASSERT_TRUE(microphone.isRunning());
    EXPECT_EQ(microphone.deviceInUse(), toneMic);
    EXPECT_GT(room.peak(1500), 0.05f) << "the tone of the chosen microphone reaches the room";

    // Another microphone chosen in the call: opened at once.
    devices.setCurrentInput(QStringLiteral("quiet_mic"));
    EXPECT_EQ(microphone.deviceInUse(), QStringLiteral("quiet_mic"));
    room.peak(300); // what was on its way
    EXPECT_LT(room.peak(800), 0.01f);
    devices.setCurrentInput(toneMic);

    // The server stops: the room's end goes on (silence), and the tone is
    // back once the server runs again.
    pulse.stop();
    tone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !microphone.isRunning(); }, 5000));
    EXPECT_LT(room.peak(500), 0.01f);
    pulse.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return microphone.isRunning(); }, 15000));
    tone = std::make_unique<Tone>();
    // (A device opened while the server was still starting is tried again.)
    EXPECT_TRUE(QTest::qWaitFor([&] { return room.peak(300) > 0.05f; }, 10000));
}

TEST(DeviceAudio, TheSpeakerIsOpenedAgainAfterTheServerRestarts)
{
    if (!PrivatePulse::available() || !gstsupport::ensureInitialized())
        GTEST_SKIP() << "needs pulseaudio, pactl and GStreamer";
    QTemporaryDir dir;
    PrivatePulse pulse(dir.path());
    pulse.start();
    SoundServerDevices devices;
    devices.prepare();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devices.isSoundServerRunning(); }, 15000));

    DeviceAudio speaker(DeviceAudio::Direction::Playback, &devices);
    int restarts = 0;
    QObject::connect(&speaker, &DeviceAudio::restarted, [&] { ++restarts; });
    speaker.start();
    ASSERT_TRUE(speaker.isRunning());
    EXPECT_EQ(restarts, 1);
    devices.setCurrentOutput(QStringLiteral("test_speaker"));
    EXPECT_EQ(speaker.deviceInUse(), QStringLiteral("test_speaker"));
    EXPECT_EQ(restarts, 2);

    pulse.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !speaker.isRunning(); }, 5000));
    pulse.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return speaker.isRunning(); }, 15000));
    EXPECT_EQ(speaker.deviceInUse(), QStringLiteral("test_speaker"));
}
