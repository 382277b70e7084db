#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;

// Keeps the running program reachable while its window is closed: an icon in
// the system tray (click: show the window; menu: show, quit).
class TrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop offers a tray at all.
    static bool isAvailable();
    void show();

signals:
    void showRequested();
    void quitRequested();

private:
    QSystemTrayIcon *m_icon;
    QMenu *m_menu;
};
