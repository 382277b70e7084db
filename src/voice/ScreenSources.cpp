#include "voice/ScreenSources.h"

#include "voice/PortalScreenSources.h"
#include "voice/X11ScreenSources.h"

#include <QGuiApplication>

QList<ScreenSourceOption> screenSourceOptions(const ScreenListing &listing)
{
    QList<ScreenSourceOption> options;
    int displayNumber = 0;
    for (const ScreenCaptureSource &source : listing.sources) {
        ScreenSourceOption option;
        option.source = source;
        if (source.kind == ScreenCaptureSource::Kind::Display) {
            ++displayNumber;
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
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        return std::make_unique<PortalScreenSources>();
    return std::make_unique<X11ScreenSources>();
}
