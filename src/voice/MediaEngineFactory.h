#pragma once

#include "voice/RoomClient.h"

#include <memory>

// The engine the program runs with. The environment variable
// CORVALEN_SIMULATED_ROOM=1 selects the in-process simulated room (a
// developer switch for trying the voice screens without a media server).
std::unique_ptr<MediaEngine> createDefaultMediaEngine();
