#pragma once

#include "voice/RoomClient.h"

#include <gst/gst.h>

// The GStreamer source that captures `source`: the portal's PipeWire stream
// when the desktop portal chose it (Wayland), else the X server's screen or
// window. Null when the element is missing.
GstElement *makeScreenCaptureElement(const ScreenCaptureSource &source,
                                     const ScreenCaptureOptions &options);
