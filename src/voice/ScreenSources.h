#pragma once

#include "voice/RoomClient.h"
#include "voice/VoiceTypes.h"

#include <QCoroTask>
#include <QList>

#include <functional>

// What the platform's capture facility offers to share.
struct ScreenListing {
    QList<ScreenCaptureSource> sources; // displays and windows, in the facility's order
    quint32 mainDisplayId = 0;
};

// Lists shareable displays and windows; the program's own windows are never
// listed. One implementation per platform facility.
class ScreenSourceLister {
public:
    virtual ~ScreenSourceLister() = default;
    virtual bool hasPermission() const = 0;
    // Asks for the permission (where there is one); does not wait for the answer.
    virtual void requestPermission() = 0;
    virtual QCoro::Task<MediaResult<ScreenListing>> list() = 0;
    // True when the facility shows its own picker and answers with the one
    // source the user chose (the desktop portal): the program's picker is
    // skipped, an empty listing means the user cancelled, and a failure's
    // message (when not empty) is the text for the user.
    virtual bool choosesItself() const { return false; }
    // Calls `ended` once, on the main thread, when the desktop itself ends
    // the capture of `source` (its own "stop sharing" control) while a copy
    // of the source is still held. Facilities without such a control never call it.
    virtual void whenEnded(const ScreenCaptureSource &source, std::function<void()> ended)
    {
        Q_UNUSED(source);
        Q_UNUSED(ended);
    }
};

// The share picker's entries: displays titled "Main display" / "Display N"
// with "W × H", windows by title (else program name) with the program's name.
QList<ScreenSourceOption> screenSourceOptions(const ScreenListing &listing);

// The lister for the desktop the program runs on: the desktop portal on a
// Wayland desktop, else the X11 window list.
std::unique_ptr<ScreenSourceLister> createSystemScreenSourceLister();
