#pragma once

#include "ui/sidebar/SidebarBindings.h"

#include <QWidget>

class AppState;
class AuthStore;
class AvatarView;
class QLabel;
class QMenu;
class QToolButton;

// The bottom of the sidebar: the signed-in user's avatar, name and status,
// and a menu for the status, settings, release notes and signing out.
class UserBar : public QWidget {
    Q_OBJECT

public:
    UserBar(AppState &state, AuthStore &auth, const SidebarBindings &bindings,
            QWidget *parent = nullptr);

    QString name() const;
    // The chosen status, or "Offline" while the socket is down.
    QString statusText() const;
    bool isOffline() const;
    QToolButton *menuButton() const { return m_menuButton; }
    QMenu *menu() const { return m_menu; }

    // "away" → "Away", "do not disturb" → "Do Not Disturb".
    static QString capitalisedWords(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void restyle();
    void setStatus(const QString &status);

    AppState &m_state;
    AuthStore &m_auth;
    SidebarBindings m_bindings;
    AvatarView *m_avatar;
    QLabel *m_name;
    QLabel *m_status;
    QToolButton *m_menuButton;
    QMenu *m_menu;
};
