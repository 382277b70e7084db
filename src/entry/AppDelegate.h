#pragma once

#include "app/TrayIcon.h"
#include "core/KeychainStore.h"
#include "ui/MainWindow.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AuthStore;

// The application's delegate: creates the one session store before anything
// else, runs the launch sequence, and owns the one main window.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    // Without a backend the session lives in the system credential store.
    explicit AppDelegate(std::unique_ptr<SecretBackend> backend = nullptr,
                         QObject *parent = nullptr);
    ~AppDelegate() override;

    AuthStore *auth() const { return m_auth; }
    // Null until the first showWindow().
    MainWindow *window() const { return m_window.get(); }
    TrayIcon *tray() const { return m_tray; }

    // The launch sequence: settings, menu, window, activation, and a second
    // bring-forward once the desktop has settled.
    void applicationDidFinishLaunching();
    // Creates the window the first time, then shows, re-fits and raises it.
    void showWindow();
    // Shows the window and opens an invite link there (or says what is
    // wrong with it).
    void openLink(const QString &link);

    static constexpr int kBringForwardDelayMs = 1000;

private:
    void installMainMenu();
    void installTray();
    void showAbout();
    void hideWindow();

    AuthStore *m_auth;
    std::unique_ptr<MainWindow> m_window;
    QPointer<TrayIcon> m_tray;
    bool m_launched = false;
};
