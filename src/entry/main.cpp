#include "AppDelegate.h"

#include "app/SingleInstance.h"
#include "core/AppInfo.h"
#include "theme/Theme.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalen"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvalen"));
    QCoreApplication::setApplicationVersion(AppInfo::version());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvalen"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvalen"));

    // A second launch only brings the running copy's window forward.
    SingleInstance instance;
    if (!instance.claim())
        return 0;

    AppearanceController::instance().followSystem();

    AppDelegate delegate;
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     &AppDelegate::showWindow);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
