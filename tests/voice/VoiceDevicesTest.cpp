// Microphones and speakers that change during a call, and a sound server
// that stops and comes back: the call goes on, on the devices that exist.
#include "VoiceFixture.h"

#include <gtest/gtest.h>

namespace {

// Device ids used as the user's choices. The tests unplug them from the simulated lists, so they
// are expected among the simulated devices the fixture starts with.
const QString usbMic = QStringLiteral("sim-mic-usb");
const QString usbOut = QStringLiteral("sim-out-usb");

// Removes every entry with that id from the list in place. The list is a member of the simulated
// devices, and the tests call changed() afterwards so the service notices.
void unplug(QList<AudioDevice> &devices, const QString &id)
{
    devices.removeIf([&](const AudioDevice &d) { return d.id == id; });
}

} // namespace

TEST(VoiceDevices, ADeviceChosenInACallIsUsedAtOnceWithoutRejoining)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    SimulatedRoom *room = f.room();
    f.prefs->setAudioInputId(usbMic);
    f.prefs->setAudioOutputId(usbOut);
    // Setting the preference mid-call switches the engine's current devices at once. The same room
    // pointer and a single room show this happened without joining again.
    EXPECT_EQ(f.engine.devices().currentInput, usbMic);
    EXPECT_EQ(f.engine.devices().currentOutput, usbOut);
    EXPECT_EQ(f.room(), room);
    EXPECT_EQ(f.engine.rooms().size(), 1);
    EXPECT_TRUE(f.voice->isConnected());
    EXPECT_FALSE(f.voice->error().has_value());
}

struct UnplugCase {
    const char *name;
    bool microphone;
    bool speaker;
    QString notice;
};

class VoiceUnplug : public ::testing::TestWithParam<UnplugCase> {};

TEST_P(VoiceUnplug, FallsBackToTheDefaultWithANoticeAndReturnsWhenPluggedIn)
{
    VoiceFixture f;
    f.prefs->setAudioInputId(usbMic);
    f.prefs->setAudioOutputId(usbOut);
    ASSERT_TRUE(f.join().joined());
    SimulatedAudioDevices &devices = f.engine.devices();
    // Copies of the full lists, kept so the devices can be plugged back in later.
    const QList<AudioDevice> inputs = devices.inputs, outputs = devices.outputs;

    if (GetParam().microphone)
        unplug(devices.inputs, usbMic);
    if (GetParam().speaker)
        unplug(devices.outputs, usbOut);
    // An empty current id means the default device. The service gives one notice naming which
    // devices went away, and the call stays connected.
    devices.changed();
    EXPECT_EQ(devices.currentInput, GetParam().microphone ? QString() : usbMic);
    EXPECT_EQ(devices.currentOutput, GetParam().speaker ? QString() : usbOut);
    EXPECT_EQ(f.voice->error(), GetParam().notice);
    EXPECT_TRUE(f.voice->isConnected());

    // Plugged in again: the user's choice is used again; still the same room.
    devices.inputs = inputs;
    devices.outputs = outputs;
    // Restoring the lists and signalling again brings the chosen devices back, so the fallback
    // does not replace the stored choice.
    devices.changed();
    EXPECT_EQ(devices.currentInput, usbMic);
    EXPECT_EQ(devices.currentOutput, usbOut);
    EXPECT_EQ(f.engine.rooms().size(), 1);
}

// Each generated test is named after its case: microphone, speaker or both.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceUnplug,
    ::testing::Values(UnplugCase{"microphone", true, false, VoiceService::microphoneGoneText()},
                      UnplugCase{"speaker", false, true, VoiceService::speakerGoneText()},
                      UnplugCase{"both", true, true, VoiceService::devicesGoneText()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VoiceDevices, OutsideACallAnUnpluggedDeviceFallsBackSilently)
{
    VoiceFixture f;
    f.prefs->setAudioInputId(usbMic);
    unplug(f.engine.devices().inputs, usbMic);
    f.engine.devices().changed();
    // Outside a call the same fallback to the default happens, but no error is set.
    EXPECT_EQ(f.engine.devices().currentInput, QString());
    EXPECT_FALSE(f.voice->error().has_value());
}

TEST(VoiceDevices, ASoundServerThatStopsInACallIsSaidAndClearedWhenItReturns)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    SimulatedAudioDevices &devices = f.engine.devices();
    // Clearing soundServerRunning and calling changed() simulates the server going away. The call
    // stays connected and shows the lost-server text, and once the server is back the text is
    // cleared in the same room.
    devices.soundServerRunning = false;
    devices.changed();
    EXPECT_EQ(f.voice->error(), VoiceService::soundServerLostText());
    EXPECT_TRUE(f.voice->isConnected());

    devices.soundServerRunning = true;
    devices.changed();
    EXPECT_FALSE(f.voice->error().has_value());
    EXPECT_TRUE(f.voice->isConnected());
    EXPECT_EQ(f.engine.rooms().size(), 1);
}

// What each refusal and notice says is true on the desktop the program runs
// on: no macOS places on Linux.
TEST(VoiceTexts, NameOnlyPlacesThatExistOnThisDesktop)
{
    const QStringList texts{VoiceService::cameraDisabledText(), VoiceService::cameraDeniedText(),
                            VoiceService::noCameraText(), VoiceService::screenPermissionText(),
                            VoiceService::noScreenSourcesText()};
    for (const QString &text : texts) {
        EXPECT_FALSE(text.isEmpty());
#ifndef Q_OS_MACOS
        // Outside macOS no text may mention these macOS settings places; each text in the list is
        // checked, and a failure prints the offending one.
        for (const char *place : {"System Settings", "Privacy & Security", "Mac"})
            EXPECT_FALSE(text.contains(QLatin1String(place))) << text.toStdString();
#endif
    }
#ifndef Q_OS_MACOS
    EXPECT_EQ(VoiceService::noCameraText(), QStringLiteral("No camera was found."));
#endif
}
