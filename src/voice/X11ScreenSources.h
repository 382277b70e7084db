#pragma once

#include "voice/ScreenSources.h"

#include <QSet>

// Displays from Qt's screen list and windows from the X11 window manager's
// client list (_NET_CLIENT_LIST), with titles (_NET_WM_NAME, else WM_NAME)
// and the owning program's name (from _NET_WM_PID, else WM_CLASS). Windows
// of this process are left out. X11 needs no permission.
class X11ScreenSources : public ScreenSourceLister {
public:
    bool hasPermission() const override { return true; }
    void requestPermission() override {}
    QCoro::Task<MediaResult<ScreenListing>> list() override;

    // Displays only, as Qt sees them (numbered from 1 in Qt's order).
    static ScreenListing displays();
    // Windows on the X server named by $DISPLAY; empty without one.
    static MediaResult<QList<ScreenCaptureSource>> windows(const QSet<quint32> &excluded);
};
