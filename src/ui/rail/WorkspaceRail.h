#pragma once

#include "ui/Binding.h"

#include <QList>
#include <QWidget>

class AppState;
class AuthStore;
class QVBoxLayout;
class RailButton;
class WorkspaceTile;

// The narrow leftmost column: one tile per workspace, a button that asks for
// a new workspace, and the sign-out button at the bottom.
class WorkspaceRail : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 58;

    WorkspaceRail(AppState &state, AuthStore &auth, Binding<bool> showCreate,
                  QWidget *parent = nullptr);

    QList<WorkspaceTile *> tiles() const { return m_tiles; }
    RailButton *createButton() const { return m_create; }
    RailButton *signOutButton() const { return m_signOut; }
    // The focusable controls, top to bottom, for the window's Tab order.
    QList<QWidget *> focusOrder() const;

signals:
    void focusOrderChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildTiles();
    void syncSelection();

    AppState &m_state;
    AuthStore &m_auth;
    Binding<bool> m_showCreate;
    QVBoxLayout *m_tileColumn;
    QList<WorkspaceTile *> m_tiles;
    RailButton *m_create;
    RailButton *m_signOut;
};
