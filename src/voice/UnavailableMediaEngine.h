#pragma once

#include "voice/RoomClient.h"

// The engine of a build without a media client: rooms refuse to connect with
// a clear message and there are no audio devices.
class UnavailableMediaEngine : public MediaEngine {
public:
    UnavailableMediaEngine();
    ~UnavailableMediaEngine() override;
    std::unique_ptr<RoomClient> createRoom() override;
    AudioDeviceManager &audioDevices() override;

    static QString unavailableText();

private:
    std::unique_ptr<AudioDeviceManager> m_devices;
};
