#pragma once

#include "voice/RoomClient.h"

#include <memory>

// The engine the program runs with. The environment variable
// CORVALEN_SIMULATED_ROOM=1 selects the in-process simulated room (a
// developer switch for trying the voice screens without a media server).
std::unique_ptr<MediaEngine> createDefaultMediaEngine();

// The process's one engine, made by createDefaultMediaEngine() on first use
// and kept for the program's life (its audio devices are shared by every
// room and by the media preferences).
MediaEngine &defaultMediaEngine();
