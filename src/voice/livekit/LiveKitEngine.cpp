#include "voice/livekit/LiveKitEngine.h"

#include "voice/SoundServerDevices.h"
#include "voice/livekit/PulseAudioDevices.h"
#include "voice/livekit/VideoCodecs.h"

namespace {

// Test media play and record nothing through the sound server: only the
// lists are read then, and the server is not watched.
std::unique_ptr<AudioDeviceManager> devicesFor(const MediaIO &io)
{
    if (io.testMedia)
        return std::make_unique<PulseAudioDevices>();
    return std::make_unique<SoundServerDevices>();
}

} // namespace

LiveKitEngine::LiveKitEngine(MediaIO io) : m_io(std::move(io)), m_devices(devicesFor(m_io)) {}

LiveKitEngine::~LiveKitEngine() = default;

std::unique_ptr<RoomClient> LiveKitEngine::createRoom()
{
    // The room reads the devices when its audio starts, after the voice
    // service has selected the user's choice.
    MediaIO io = m_io;
    io.devices = m_devices.get();
    return std::make_unique<LiveKitRoom>(io);
}

AudioDeviceManager &LiveKitEngine::audioDevices()
{
    return *m_devices;
}

QString LiveKitEngine::videoCodecUnavailableReason(VideoCodec codec) const
{
    return videocodecs::unavailableReason(codec);
}
