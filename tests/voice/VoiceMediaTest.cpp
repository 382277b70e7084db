/*
 * Drives microphone and camera switching through VoiceFixture, whose engine can hold or fail a
 * named device and whose room records what was captured and published. Each test joins a room
 * first, except where the point is that nothing happens without one. It then waits for each
 * toggle's task to finish before checking both the voice state and the simulated room. The checks
 * keep the two sides in agreement: muted means the room microphone is off, and camera on means the
 * room is capturing.
 */
#include "VoiceFixture.h"

#include "voice/MediaEngineFactory.h"

#include <gtest/gtest.h>

// ---- microphone ----

TEST(VoiceMedia, ToggleMicMutesAndOpensTheMicrophone)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // Join leaves the microphone open and unmuted, so the first toggle mutes and the second
    // reopens it.
    VoiceFixture::wait(f.voice->toggleMic());
    EXPECT_TRUE(f.voice->isMuted());
    EXPECT_FALSE(f.room()->microphoneEnabled());
    VoiceFixture::wait(f.voice->toggleMic());
    EXPECT_FALSE(f.voice->isMuted());
    EXPECT_TRUE(f.room()->microphoneEnabled());
}

TEST(VoiceMedia, AFailedMicSwitchKeepsTheStateAndShowsTheError)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // An entry in the engine's failure map makes the next switch of that device fail with the
    // given text, and the mute state stays as it was.
    f.engine.failures.insert(QStringLiteral("microphone"), QStringLiteral("Device lost"));
    VoiceFixture::wait(f.voice->toggleMic());
    EXPECT_FALSE(f.voice->isMuted());
    EXPECT_EQ(f.voice->error(), QStringLiteral("Device lost"));
}

TEST(VoiceMedia, ADoubleClickNeverShowsMutedWhileTheMicrophoneIsLive)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // Holding the microphone keeps the engine from finishing either switch until it is released,
    // so both toggles are in flight at once. Two toggles end where they began: unmuted, with the
    // room microphone on, and the muted flag must match the room.
    f.engine.held.insert(QStringLiteral("microphone"));
    auto first = f.voice->toggleMic();
    auto second = f.voice->toggleMic(); // before the first was confirmed
    f.engine.release(QStringLiteral("microphone"));
    VoiceFixture::wait(std::move(first));
    VoiceFixture::wait(std::move(second));
    EXPECT_EQ(f.voice->isMuted(), !f.room()->microphoneEnabled());
    EXPECT_FALSE(f.voice->isMuted()); // muted, then opened again
}

TEST(VoiceMedia, WithoutARoomMicAndCameraDoNothing)
{
    VoiceFixture f;
    // No join has happened, so both toggles finish without changing state or setting an error.
    VoiceFixture::wait(f.voice->toggleMic());
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_FALSE(f.voice->isMuted());
    EXPECT_FALSE(f.voice->isCameraOn());
    EXPECT_FALSE(f.voice->error().has_value());
}

// ---- camera ----

TEST(VoiceMedia, CameraIsCapturedAndPublishedWithThePreferences)
{
    VoiceFixture f;
    // The preferred camera is added to the fake device list before the preferences name it.
    f.cameras.cameras.append({QStringLiteral("/dev/video2"), QStringLiteral("USB camera")});
    f.prefs->setCameraId(QStringLiteral("/dev/video2"));
    f.prefs->setFps(60);
    f.prefs->setCodec(QStringLiteral("vp9"));
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    ASSERT_TRUE(f.voice->isCameraOn());
    EXPECT_TRUE(f.room()->cameraCapturing());
    EXPECT_TRUE(f.voice->people()[0].camera);
    const auto capture = f.room()->lastCameraCapture();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->deviceId, QStringLiteral("/dev/video2"));
    // No size preference is set, yet the capture is expected at 1280×720.
    EXPECT_EQ(capture->dimensions, QSize(1280, 720));
    EXPECT_EQ(capture->fps, 60);
    const auto publish = f.room()->lastPublishOptions();
    ASSERT_TRUE(publish);
    // The publish options are expected to repeat the 60 from the preferences and to carry VP9,
    // with no screen-share encoding and no simulcast.
    EXPECT_EQ(publish->encoding, (VideoEncoding{2'500'000, 60}));
    EXPECT_FALSE(publish->screenShareEncoding);
    EXPECT_FALSE(publish->simulcast);
    EXPECT_EQ(publish->preferredCodec, VideoCodec::VP9);
}

// With test media the program sends a pattern as its camera, so the camera
// switches on on a machine that has none.
TEST(VoiceMedia, TestMediaOffersThePatternAsTheCamera)
{
    qputenv("CORVALEN_TEST_MEDIA", "1");
    // The variable is set only around fetching the default devices and unset at once, so later
    // lookups do not see it.
    CameraDevices &cameras = defaultCameraDevices();
    qunsetenv("CORVALEN_TEST_MEDIA");
    EXPECT_EQ(cameras.list(), QList<CameraDevice>{TestPatternCameraDevices::camera()});
    // Once the variable is unset, the default lookup returns a different object, so the pattern
    // list stays with this reference.
    EXPECT_NE(&defaultCameraDevices(), &cameras);

    // The fixture uses the pattern list in place of its own fake cameras, and the capture is
    // expected to use the pattern's device id.
    VoiceFixture f(&cameras);
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_TRUE(f.voice->isCameraOn());
    EXPECT_EQ(f.voice->error(), std::nullopt);
    ASSERT_TRUE(f.room()->lastCameraCapture().has_value());
    EXPECT_EQ(f.room()->lastCameraCapture()->deviceId, QStringLiteral("test-pattern"));
}

// One refusal case: the permission answer the fake camera list gives, whether that list is
// emptied, and the exact error text expected.
struct CameraRefusal {
    const char *name;
    CameraAccess access;
    bool noCamera;
    QString error;
};

class VoiceCameraRefusal : public ::testing::TestWithParam<CameraRefusal> {};

TEST_P(VoiceCameraRefusal, ShowsTheTextAndPublishesNothing)
{
    VoiceFixture f;
    f.cameras.answer = GetParam().access;
    if (GetParam().noCamera)
        f.cameras.cameras.clear();
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_FALSE(f.voice->isCameraOn());
    EXPECT_FALSE(f.room()->cameraCapturing());
    EXPECT_FALSE(f.room()->lastCameraCapture().has_value());
    EXPECT_EQ(f.voice->error(), GetParam().error);
}

// What each refusal says is true on the desktop it runs on: no macOS places
// on Linux.
const CameraRefusal kCameraRefusals[] = {
#ifdef Q_OS_MACOS
    {"device refuses us", CameraAccess::Disabled, false,
     QStringLiteral("Camera access is disabled. Enable Corvalen Native in System Settings → "
                    "Privacy & Security → Camera.")},
    {"device busy", CameraAccess::Refused, false,
     QStringLiteral("Camera access was denied. Enable Corvalen Native in System Settings → "
                    "Privacy & Security → Camera.")},
    {"no camera", CameraAccess::Granted, true, QStringLiteral("No camera was found on this Mac.")},
#else
    {"device refuses us", CameraAccess::Disabled, false,
     QStringLiteral("Camera access is not allowed for your user account. Ask the computer's "
                    "administrator to add you to the \"video\" group, then sign in again.")},
    {"device busy", CameraAccess::Refused, false,
     QStringLiteral("The camera is in use by another program. Close that program, then try "
                    "again.")},
    {"no camera", CameraAccess::Granted, true, QStringLiteral("No camera was found.")},
#endif
};

// Each array entry runs as its own test under the Cases prefix, with the entries chosen at compile
// time per platform.
INSTANTIATE_TEST_SUITE_P(Cases, VoiceCameraRefusal, ::testing::ValuesIn(kCameraRefusals));

TEST(VoiceMedia, SwitchingTheCameraOffNeedsNoPermissionAndClearsTheError)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    ASSERT_TRUE(f.voice->isCameraOn());
    // With permission withdrawn and the list emptied, switching the camera off can only succeed if
    // it asks for neither.
    f.cameras.answer = CameraAccess::Disabled;
    f.cameras.cameras.clear();
    // A failed mic switch leaves an error on display, which the successful camera switch-off must
    // then clear.
    f.engine.failures.insert(QStringLiteral("microphone"), QStringLiteral("x"));
    VoiceFixture::wait(f.voice->toggleMic());
    ASSERT_TRUE(f.voice->error().has_value());
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_FALSE(f.voice->isCameraOn());
    EXPECT_FALSE(f.room()->cameraCapturing());
    EXPECT_FALSE(f.voice->error().has_value());
}
