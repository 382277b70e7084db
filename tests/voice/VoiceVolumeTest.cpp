/*
 * Checks per-person and master playback volume: the stored values, the defaults, how the two
 * combine on the room's audio tracks, and that choices carry over from one room to the next.
 * Volumes and mutes are set by id and audio source and need no room. They are applied to a
 * person's tracks whenever those tracks appear.
 */
#include "VoiceFixture.h"

#include <gtest/gtest.h>

namespace {
const QString ava = QStringLiteral("ava");
}

// A volume passed in and the value expected back after clamping to 0..2.
struct ClampCase {
    double given;
    double stored;
};

class VoiceVolumeClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(VoiceVolumeClamp, PersonAndMasterVolumesStayWithin0To2)
{
    VoiceFixture f;
    f.voice->setVolume(GetParam().given, ava, VoiceAudioSource::Mic);
    f.voice->setVolume(GetParam().given, ava, VoiceAudioSource::Screen);
    f.voice->setMasterVolume(GetParam().given);
    EXPECT_DOUBLE_EQ(f.voice->volume(ava, VoiceAudioSource::Mic), GetParam().stored);
    EXPECT_DOUBLE_EQ(f.voice->volume(ava, VoiceAudioSource::Screen), GetParam().stored);
    EXPECT_DOUBLE_EQ(f.voice->masterVolume(), GetParam().stored);
}

// 5 and 3 clamp to 2 and -1 clamps to 0, while 0.4 and the bound 2 itself are kept as given.
INSTANTIATE_TEST_SUITE_P(Cases, VoiceVolumeClamp,
                         ::testing::Values(ClampCase{5, 2}, ClampCase{-1, 0}, ClampCase{3, 2},
                                           ClampCase{0.4, 0.4}, ClampCase{2, 2}));

TEST(VoiceVolume, DefaultsAreFullVolumeAndUnmuted)
{
    // No join is done, so volume and mute read back defaults for a person who was never seen.
    VoiceFixture f;
    EXPECT_DOUBLE_EQ(f.voice->volume(ava, VoiceAudioSource::Mic), 1.0);
    EXPECT_FALSE(f.voice->isMuted(ava, VoiceAudioSource::Screen));
    EXPECT_DOUBLE_EQ(f.voice->masterVolume(), 1.0);
}

TEST(VoiceVolume, PlaybackIsMasterTimesPersonOrZeroWhenMuted)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    SimulatedRoom *room = f.room();
    room->addParticipant(ava, QStringLiteral("Ava"));
    room->publish(ava, TrackSource::Microphone);
    room->publish(ava, TrackSource::ScreenShareAudio);
    VoiceFixture::settle();
    const auto mic = room->audioTrack(ava, TrackSource::Microphone);
    const auto screen = room->audioTrack(ava, TrackSource::ScreenShareAudio);

    // Track volume is master times person: 1.5 at master 1, then 1.5 × 2 = 3.0, while the screen
    // track at person volume 1 gets 1 × 2 = 2.0.
    f.voice->setVolume(1.5, ava, VoiceAudioSource::Mic);
    EXPECT_DOUBLE_EQ(mic->volume(), 1.5);
    f.voice->setMasterVolume(2);
    EXPECT_DOUBLE_EQ(mic->volume(), 3.0);
    EXPECT_DOUBLE_EQ(screen->volume(), 2.0);

    f.voice->toggleMute(ava, VoiceAudioSource::Mic); // the first toggle mutes
    EXPECT_TRUE(f.voice->isMuted(ava, VoiceAudioSource::Mic));
    EXPECT_DOUBLE_EQ(mic->volume(), 0.0);
    EXPECT_DOUBLE_EQ(screen->volume(), 2.0); // the other source is untouched
    // While muted, master changes keep the track at 0, and unmuting restores 1.5 × 1 = 1.5.
    f.voice->setMasterVolume(1);
    EXPECT_DOUBLE_EQ(mic->volume(), 0.0);
    f.voice->toggleMute(ava, VoiceAudioSource::Mic);
    EXPECT_FALSE(f.voice->isMuted(ava, VoiceAudioSource::Mic));
    EXPECT_DOUBLE_EQ(mic->volume(), 1.5);
}

TEST(VoiceVolume, ChoicesOutliveTheRoomAndApplyWhenThePersonReturns)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // Person volume 0.25, the screen mute and master 2 are set in one room and checked in the
    // next: 0.25 × 2 = 0.5 for the mic and 0 for the muted screen.
    f.voice->setVolume(0.25, ava, VoiceAudioSource::Mic);
    f.voice->toggleMute(ava, VoiceAudioSource::Screen);
    f.voice->setMasterVolume(2);
    VoiceFixture::wait(f.voice->leave());

    ASSERT_TRUE(f.join(QStringLiteral("c2")).joined());
    SimulatedRoom *room = f.room();
    room->addParticipant(ava, QStringLiteral("Ava"));
    room->publish(ava, TrackSource::Microphone);
    room->publish(ava, TrackSource::ScreenShareAudio);
    VoiceFixture::settle();
    EXPECT_DOUBLE_EQ(room->audioTrack(ava, TrackSource::Microphone)->volume(), 0.5);
    EXPECT_DOUBLE_EQ(room->audioTrack(ava, TrackSource::ScreenShareAudio)->volume(), 0.0);
}
