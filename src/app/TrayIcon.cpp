/*
 * Builds a tray icon whose clicks and menu items become the two signals showRequested and
 * quitRequested; the owner connects them and calls show() once isAvailable() holds.
 */
#include "app/TrayIcon.h"

#include "app/AppIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent), m_icon(new QSystemTrayIcon(AppIcon::icon(), this)), m_menu(new QMenu)
{
    m_icon->setToolTip(QStringLiteral("Corvalen"));
    m_menu->addAction(tr("Show Corvalen"), this, &TrayIcon::showRequested);
    m_menu->addSeparator();
    m_menu->addAction(tr("Quit Corvalen"), this, &TrayIcon::quitRequested);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit showRequested();
            });
}

TrayIcon::~TrayIcon()
{
    // The menu was made without a parent, so nothing else deletes it.
    delete m_menu;
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show()
{
    m_icon->show();
}
