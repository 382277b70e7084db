#include "AppDelegate.h"

#include "app/TrayIcon.h"
#include "app/WindowSupport.h"
#include "core/AppInfo.h"
#include "core/AuthStore.h"
#include "core/UserSettings.h"
#include "ui/FirstFrame.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include "ui/RootView.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

AppDelegate::AppDelegate(std::unique_ptr<SecretBackend> backend, QObject *parent)
    : QObject(parent), m_auth(new AuthStore(std::move(backend), this))
{
}

AppDelegate::~AppDelegate()
{
    // The window's screens read the store; they go first.
    m_window.reset();
}

void AppDelegate::applicationDidFinishLaunching()
{
    showWindow();
    m_window->activateWindow();
    QTimer::singleShot(kBringForwardDelayMs, this, [] { WindowSupport::bringForward(); });
    // Not needed to show the sign-in screen, so done after the first frame:
    // the settings file written (and synced to disk), the tray set up
    // (asking the desktop whether it has one, drawing the icon).
    FirstFrame::after(m_window.get(), [this] {
        // Kept for the settings format shared with other builds of the
        // program; nothing here restores windows by itself.
        UserSettings::open().setValue(QStringLiteral("NSQuitAlwaysKeepsWindows"), false);
        installTray();
    });
    if (!m_launched) {
        m_launched = true;
        // Switching back to the program shows (and re-centres) the window.
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive && m_window)
                        showWindow();
                });
    }
}

void AppDelegate::showWindow()
{
    if (!m_window) {
        m_window = std::make_unique<MainWindow>(m_auth);
        installMainMenu();
        m_window->applyContentSizes();
    }
    WindowSupport::positionOnPrimary(m_window.get());
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::openLink(const QString &link)
{
    showWindow();
    m_window->rootView()->openInviteLink(link);
}

void AppDelegate::installMainMenu()
{
    MainMenu::install(m_window->menuBar(), {
                                               [this] { showAbout(); },
                                               [this] { hideWindow(); },
                                               [] { QApplication::quit(); },
                                           });
}

void AppDelegate::installTray()
{
    if (m_tray || !TrayIcon::isAvailable()) {
        // Nothing would be left to bring the window back: closing it quits.
        QApplication::setQuitOnLastWindowClosed(!m_tray);
        return;
    }
    m_tray = new TrayIcon(this);
    connect(m_tray, &TrayIcon::showRequested, this, &AppDelegate::showWindow);
    connect(m_tray, &TrayIcon::quitRequested, qApp, &QApplication::quit);
    m_tray->show();
    // Closing the window keeps the program running, reachable from the tray.
    QApplication::setQuitOnLastWindowClosed(false);
}

void AppDelegate::showAbout()
{
    QMessageBox::about(
        m_window.get(), tr("About Corvalen"),
        tr("<b>Corvalen</b><br>Version %1<br>%2")
            .arg(AppInfo::version().toHtmlEscaped(), AppInfo::platformName().toHtmlEscaped()));
}

void AppDelegate::hideWindow()
{
    if (!m_window)
        return;
    // Hidden only where the tray can bring it back; minimised otherwise.
    if (m_tray)
        m_window->hide();
    else
        m_window->showMinimized();
}
