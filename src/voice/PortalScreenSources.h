#pragma once

#include "voice/ScreenSources.h"

// Wayland: the desktop portal's screen-cast dialog is the picker. Not wired
// to the portal yet: the listing fails, which the voice service reports as
// the screen-recording permission text.
class PortalScreenSources : public ScreenSourceLister {
public:
    bool hasPermission() const override { return true; }
    void requestPermission() override {}
    QCoro::Task<MediaResult<ScreenListing>> list() override
    {
        co_return MediaError{QStringLiteral("cancelled")};
    }
    bool choosesItself() const override { return true; }
};
