#include "voice/livekit/LiveKitEngine.h"

#include <QCoroTask>
#include <gst/gst.h>
#include <gtest/gtest.h>

// The voice service selects the user's microphone and speaker after it has
// made the room; the room's audio, which starts later, must use them.
TEST(LiveKitDevices, TheRoomUsesTheDevicesSelectedAfterItWasMade)
{
    auto engine = std::make_unique<LiveKitEngine>();
    std::unique_ptr<RoomClient> room = engine->createRoom();
    auto *liveKitRoom = dynamic_cast<LiveKitRoom *>(room.get());
    ASSERT_NE(liveKitRoom, nullptr);
    EXPECT_EQ(liveKitRoom->audioInputId(), QString());
    engine->audioDevices().setCurrentInput(QStringLiteral("headset_mic"));
    engine->audioDevices().setCurrentOutput(QStringLiteral("headset_out"));
    EXPECT_EQ(liveKitRoom->audioInputId(), QStringLiteral("headset_mic"));
    EXPECT_EQ(liveKitRoom->audioOutputId(), QStringLiteral("headset_out"));

    // A room that outlives its engine falls back to the default devices.
    engine.reset();
    EXPECT_EQ(liveKitRoom->audioInputId(), QString());
    EXPECT_EQ(liveKitRoom->audioOutputId(), QString());
}

// GStreamer starts with the first connection, not with the engine or a room.
TEST(LiveKitDevices, GStreamerStartsWhenARoomConnects)
{
    if (gst_is_initialized())
        GTEST_SKIP() << "an earlier test in this process started GStreamer";
    LiveKitEngine engine;
    std::unique_ptr<RoomClient> room = engine.createRoom();
    engine.audioDevices().setCurrentInput(QStringLiteral("headset_mic"));
    EXPECT_FALSE(gst_is_initialized());

    const auto connected = QCoro::waitFor(
        room->connectToRoom(QStringLiteral("not a media server"), QStringLiteral("t")));
    ASSERT_FALSE(connected);
    EXPECT_TRUE(gst_is_initialized());
}

// The settings grey out what the engine cannot send: AV1 has no RTP payloader
// in GStreamer 1.22; VP8, H.264 (OpenH264) and VP9 are sent.
TEST(LiveKitDevices, Av1CannotBeSentTheOtherCodecsCan)
{
    LiveKitEngine engine;
    const QString av1 = engine.videoCodecUnavailableReason(VideoCodec::AV1);
    EXPECT_TRUE(av1.contains(QStringLiteral("AV1 cannot be sent"))) << av1.toStdString();
    for (VideoCodec codec : {VideoCodec::VP8, VideoCodec::H264, VideoCodec::VP9})
        EXPECT_EQ(engine.videoCodecUnavailableReason(codec), QString()) << int(codec);
}
