#include "voice/livekit/LiveKitEngine.h"

#include "voice/livekit/PulseAudioDevices.h"

LiveKitEngine::LiveKitEngine(MediaIO io)
    : m_io(std::move(io)), m_devices(std::make_unique<PulseAudioDevices>())
{
}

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
