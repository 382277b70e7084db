#pragma once

#include "voice/RoomClient.h"
#include "voice/livekit/LiveKitRoom.h"

#include <memory>

// The media engine that speaks LiveKit itself (signalling + GStreamer
// webrtcbin). Audio devices are PulseAudio's, listed through Qt Multimedia.
// Making the engine starts nothing: GStreamer is initialised when a room
// connects (or the settings ask which video codecs can be sent).
class LiveKitEngine : public MediaEngine {
public:
    explicit LiveKitEngine(MediaIO io = {});
    ~LiveKitEngine() override;
    std::unique_ptr<RoomClient> createRoom() override;
    AudioDeviceManager &audioDevices() override;
    // Asks GStreamer for the codec's encoder and payloader (starting it).
    QString videoCodecUnavailableReason(VideoCodec codec) const override;

private:
    MediaIO m_io;
    std::unique_ptr<AudioDeviceManager> m_devices;
};
