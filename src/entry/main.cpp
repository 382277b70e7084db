#include "AppDelegate.h"

#include "app/SingleInstance.h"
#include "core/AppInfo.h"
#include "core/AppProfile.h"
#include "theme/Theme.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    const auto profile = AppProfile::fromEnvironment();
    if (!profile) {
        std::fprintf(stderr, "corvalen: %s\n", qUtf8Printable(profile.error().message));
        return 2;
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalen"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
    QCoreApplication::setApplicationVersion(AppInfo::version());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvalen"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvalen.Corvalen"));

    // A second launch only brings the running copy's window forward.
    SingleInstance instance(SingleInstance::defaultName(*profile));
    if (!instance.claim())
        return 0;

    AppearanceController::instance().followSystem();

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     &AppDelegate::showWindow);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
