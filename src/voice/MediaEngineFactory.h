#pragma once

#include "voice/CameraDevices.h"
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

// CORVALEN_TEST_MEDIA=1: the engine sends a tone and a test pattern instead
// of the microphone, the camera and the screen (machines without them, demos).
bool testMediaRequested();

// The cameras the program offers: the system's, or with test media the test
// pattern's.
CameraDevices &defaultCameraDevices();
