/*
 * Turns a platform facility's listing of displays and windows into the entries the share picker
 * shows, and chooses which platform lister to build. screenSourceOptions keeps the listing's order
 * and derives each entry's id, title, subtitle and group from its source alone.
 * createSystemScreenSourceLister picks the portal or the X11 lister from the running platform and
 * the session type.
 */
#include "voice/ScreenSources.h"

#include "voice/PortalScreenSources.h"
#include "voice/X11ScreenSources.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSettings>

QList<ScreenSourceOption> screenSourceOptions(const ScreenListing &listing)
{
    QList<ScreenSourceOption> options;
    // Counts displays only, so windows between them do not shift the numbering. The main display
    // still uses up its number: with displays A, B (main) and C, the titles are "Display 1", "Main
    // display" and "Display 3".
    int displayNumber = 0;
    for (const ScreenCaptureSource &source : listing.sources) {
        ScreenSourceOption option;
        option.source = source;
        if (source.kind == ScreenCaptureSource::Kind::Display) {
            ++displayNumber;
            // The kind prefix keeps a display and a window that share an id apart.
            option.id = QStringLiteral("display-%1").arg(source.id);
            option.title = source.id == listing.mainDisplayId
                               ? QStringLiteral("Main display")
                               : QStringLiteral("Display %1").arg(displayNumber);
            option.subtitle = QStringLiteral("%1 × %2").arg(source.width).arg(source.height);
            option.kind = QStringLiteral("Screens");
        } else {
            const QString application = source.applicationName.value_or(QString());
            option.id = QStringLiteral("window-%1").arg(source.id);
            option.subtitle = source.applicationName ? application : QStringLiteral("Application");
            // An empty title counts as none, so the program name takes its place, and
            // "Application" when there is no name.
            option.title = source.title && !source.title->isEmpty() ? *source.title
                           : source.applicationName                 ? application
                                                                    : QStringLiteral("Application");
            option.kind = QStringLiteral("Windows");
        }
        options.append(std::move(option));
    }
    return options;
}

std::unique_ptr<ScreenSourceLister> createSystemScreenSourceLister()
{
    // On a Wayland desktop the X server (if any) is XWayland, which sees only
    // the windows of X programs: the portal is the way there even when this
    // program itself runs as an X client.
    if (QGuiApplication::platformName() == QLatin1String("wayland") ||
        qgetenv("XDG_SESSION_TYPE") == "wayland")
        return std::make_unique<PortalScreenSources>(
            QDBusConnection::sessionBus(),
            std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                        QStringLiteral("Corvalen"), QStringLiteral("Corvalen")));
    return std::make_unique<X11ScreenSources>();
}
