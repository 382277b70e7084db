/*
 * Builds the list offered for screen sharing. Displays come from Qt's screen list, with geometry
 * scaled to device pixels. Top-level windows come from the window manager's client list, read over
 * a fresh XCB connection. Small helpers intern atoms and fetch properties, returning XCB replies
 * owned by unique_ptr. list() collects the native ids of this application's windows so windows()
 * skips them. A failed connection turns into an error for the whole listing, while a missing
 * DISPLAY, screen or client list gives only the displays.
 */
#include "voice/X11ScreenSources.h"

#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// XCB replies are allocated with malloc and released with free, so this deleter lets unique_ptr
// own them.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // only_if_exists is 1, so an unknown name gives XCB_ATOM_NONE instead of creating an atom; a
    // failed request also gives NONE.
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

XcbReply<xcb_get_property_reply_t> property(xcb_connection_t *c, xcb_window_t window,
                                            xcb_atom_t name, xcb_atom_t type,
                                            uint32_t maxWords = 4096)
{
    // delete is 0, so the property is left in place. At most maxWords 32-bit units are read from
    // offset 0; longer values come back cut short.
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, name, type, 0, maxWords), nullptr));
}

std::optional<QString> textProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type, bool utf8)
{
    auto reply = property(c, window, name, type);
    // Only 8-bit properties are read as text; an absent or empty one gives nullopt so the caller
    // can fall back to another property.
    if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) <= 0)
        return std::nullopt;
    const auto *data = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    // _NET_WM_NAME is requested as UTF8_STRING, while WM_NAME is a STRING and is read as Latin-1.
    return utf8 ? QString::fromUtf8(data, length) : QString::fromLatin1(data, length);
}

std::optional<QString> programName(xcb_connection_t *c, xcb_window_t window, xcb_atom_t pidAtom,
                                   xcb_atom_t classAtom)
{
    // Reads one 32-bit word, the pid, and prefers that process's name from /proc over WM_CLASS.
    if (auto reply = property(c, window, pidAtom, XCB_ATOM_CARDINAL, 1);
        reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
        const uint32_t pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly)) {
            // comm ends in a newline, which is trimmed; an empty result falls through to WM_CLASS.
            const QString name = QString::fromUtf8(comm.readAll()).trimmed();
            if (!name.isEmpty())
                return name;
        }
    }
    // WM_CLASS holds "instance\0Class\0": the class names the program.
    if (auto cls = textProperty(c, window, classAtom, XCB_ATOM_STRING, false)) {
        // SkipEmptyParts drops the piece after the trailing NUL, so "app\0App\0" gives "App"; with
        // a single name, that name is used.
        const QStringList parts = cls->split(QChar(0), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            return parts.last();
    }
    return std::nullopt;
}

} // namespace

ScreenListing X11ScreenSources::displays()
{
    ScreenListing listing;
    const QList<QScreen *> screens = QGuiApplication::screens();
    QScreen *primary = QGuiApplication::primaryScreen();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen *screen = screens[i];
        ScreenCaptureSource source;
        source.kind = ScreenCaptureSource::Kind::Display;
        // Example: ratio 2 and a Qt geometry of 1440×900 at (1440,0) give 2880×1800 at (2880,0).
        source.id = quint32(i + 1);
        const qreal ratio = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        source.geometry = QRect(qRound(g.x() * ratio), qRound(g.y() * ratio),
                                qRound(g.width() * ratio), qRound(g.height() * ratio));
        source.width = source.geometry.width();
        source.height = source.geometry.height();
        // If the primary screen is not in the list, mainDisplayId keeps its default.
        if (screen == primary)
            listing.mainDisplayId = source.id;
        listing.sources.append(source);
    }
    return listing;
}

MediaResult<QList<ScreenCaptureSource>> X11ScreenSources::windows(const QSet<quint32> &excluded)
{
    QList<ScreenCaptureSource> result;
    // With no X server named, the result is an empty list rather than an error.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return result;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // released, so the guard disconnects on every return.
    const auto closeConnection = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c))
        return MediaError{QStringLiteral("The window list is not available.")};
    // Only the first screen's root window is asked for its client list.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return result;

    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    // Reads up to 65536 window ids.
    auto list = property(c, screen->root, clientList, XCB_ATOM_WINDOW, 1 << 16);
    if (!list || list->format != 32)
        return result; // no window manager that lists its clients
    const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
    // The value length is in bytes, and each id is 4 bytes.
    const int count = xcb_get_property_value_length(list.get()) / 4;
    const uint32_t ownPid = uint32_t(::getpid());

    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = ids[i];
        if (excluded.contains(window))
            continue;
        // Windows that report this process's pid are skipped even if Qt did not list them; windows
        // without a pid are kept.
        if (auto pid = property(c, window, pidAtom, XCB_ATOM_CARDINAL, 1);
            pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4 &&
            *static_cast<const uint32_t *>(xcb_get_property_value(pid.get())) == ownPid)
            continue;
        ScreenCaptureSource source;
        source.kind = ScreenCaptureSource::Kind::Window;
        source.id = window;
        // The title stays nullopt when neither name property is set.
        source.title = textProperty(c, window, netName, utf8, true);
        if (!source.title)
            source.title = textProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, false);
        source.applicationName = programName(c, window, pidAtom, XCB_ATOM_WM_CLASS);
        result.append(source);
    }
    return result;
}

QCoro::Task<MediaResult<ScreenListing>> X11ScreenSources::list()
{
    ScreenListing listing = displays();
    QSet<quint32> own;
    // Only windows that already have a platform handle are asked for winId, so no native window is
    // created just to be excluded.
    for (QWindow *window : QGuiApplication::allWindows())
        if (window->handle())
            own.insert(quint32(window->winId()));
    auto windowList = windows(own);
    // An error from the window list drops the displays gathered above.
    if (!windowList)
        co_return windowList.error();
    listing.sources.append(windowList.value());
    co_return listing;
}
