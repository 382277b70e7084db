#include "AppDelegate.h"
#include "StartupTrace.h"

#include "app/SingleInstance.h"
#include "core/AppInfo.h"
#include "core/AppProfile.h"
#include "theme/Theme.h"
#include "ui/AppStyle.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// The desktop starts the program with the link the user opened (Exec=corvalen
// %u); options Qt did not take are not links.
QString linkArgument()
{
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments)
        if (!argument.startsWith(QLatin1Char('-')))
            return argument;
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const auto profile = AppProfile::fromEnvironment();
    if (!profile) {
        std::fprintf(stderr, "corvalen: %s\n", qUtf8Printable(profile.error().message));
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setStyle(new AppStyle);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalen"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
    QCoreApplication::setApplicationVersion(AppInfo::version());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvalen"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvalen.Corvalen"));

    // A second launch only brings the running copy's window forward and
    // hands it the link it was started with.
    const QString link = linkArgument();
    SingleInstance instance(SingleInstance::defaultName(*profile));
    if (!instance.claim(link))
        return 0;

    AppearanceController::instance().followSystem();
    StartupTrace::install(sinceStart);

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     &AppDelegate::showWindow);
    QObject::connect(&instance, &SingleInstance::linkReceived, &delegate, &AppDelegate::openLink);
    delegate.applicationDidFinishLaunching();
    if (!link.isEmpty())
        delegate.openLink(link);
    return app.exec();
}
