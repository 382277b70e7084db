#include "voice/livekit/LiveKitEngine.h"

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
