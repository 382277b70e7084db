#include "voice/livekit/LiveKitEngine.h"

#include "voice/livekit/GstSupport.h"
#include "voice/livekit/PulseAudioDevices.h"

LiveKitEngine::LiveKitEngine(MediaIO io)
    : m_io(std::move(io)), m_devices(std::make_unique<PulseAudioDevices>())
{
}

LiveKitEngine::~LiveKitEngine() = default;

std::unique_ptr<RoomClient> LiveKitEngine::createRoom()
{
    // Each room takes the devices chosen at its creation.
    MediaIO io = m_io;
    io.audioInputId = m_devices->currentInputId();
    io.audioOutputId = m_devices->currentOutputId();
    return std::make_unique<LiveKitRoom>(io);
}

AudioDeviceManager &LiveKitEngine::audioDevices()
{
    return *m_devices;
}

bool LiveKitEngine::isAvailable()
{
    return gstsupport::ensureInitialized();
}
