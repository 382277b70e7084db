/*
 * Builds the left rail from the app state: one WorkspaceTile per server, then the create button
 * with its two-item menu, then the sign-out button pinned to the bottom. A serversChanged signal
 * rebuilds every tile, while currentSummaryChanged only re-marks which tile is selected. A rebuild
 * also re-marks the selection and emits focusOrderChanged, because the old tile widgets are gone.
 * The create menu either raises the bound showCreate flag or emits joinRequested, and leaves the
 * actual dialog to whoever listens.
 */
#include "ui/rail/WorkspaceRail.h"

#include "core/AuthStore.h"
#include "state/AppState.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/rail/RailButton.h"
#include "ui/rail/WorkspaceTile.h"

#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

WorkspaceRail::WorkspaceRail(AppState &state, AuthStore &auth, Binding<bool> showCreate,
                             QWidget *parent)
    : QWidget(parent), m_state(state), m_auth(auth), m_showCreate(std::move(showCreate)),
      m_tileColumn(new QVBoxLayout), m_create(new RailButton(QStringLiteral("plus"), &Theme::green,
                                                             tr("Create or join a workspace"))),
      m_signOut(new RailButton(QStringLiteral("power"), &Theme::dim, tr("Sign out"))),
      m_createMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("workspaceRail"));
    setAccessibleName(tr("Workspaces"));
    setFixedWidth(kWidth);
    m_create->setObjectName(QStringLiteral("createWorkspaceButton"));
    m_signOut->setObjectName(QStringLiteral("signOutButton"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(8);
    m_tileColumn->setContentsMargins(0, 0, 0, 0);
    m_tileColumn->setSpacing(8);
    column->addLayout(m_tileColumn);
    column->addWidget(m_create, 0, Qt::AlignHCenter);
    // The stretch takes up the spare height, so the tiles and the create button stay at the top
    // and sign out stays at the bottom.
    column->addStretch(1);
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);

    m_createMenu->setObjectName(QStringLiteral("createWorkspaceMenu"));
    m_createMenu->addAction(tr("Create workspace"), this, [this] { m_showCreate.set(true); });
    m_createMenu->addAction(tr("Join with invite code"), this, [this] { emit joinRequested(); });
    // popup(), not exec(): no nested event loop inside a click handler.
    connect(m_create, &QAbstractButton::clicked, this, [this] {
        // The menu opens just right of the button with a 4 px gap, and its top edge lines up with
        // the button's top.
        m_createMenu->popup(m_create->mapToGlobal(QPoint(m_create->width() + 4, 0)));
    });
    connect(m_signOut, &QAbstractButton::clicked, this, [this] { m_auth.logout(); });
    connect(&m_state, &AppState::serversChanged, this, &WorkspaceRail::rebuildTiles);
    connect(&m_state, &AppState::currentSummaryChanged, this, &WorkspaceRail::syncSelection);
    rebuildTiles();
    // The callback only repaints, so paintEvent fills with Theme::sidebar() again.
    ThemeStyle::follow(this, [this] { update(); });
}

void WorkspaceRail::rebuildTiles()
{
    // Deleting a tile also takes it out of m_tileColumn, so the old widgets leave no gaps.
    for (WorkspaceTile *tile : std::as_const(m_tiles))
        delete tile;
    m_tiles.clear();
    for (const Server &server : m_state.servers()) {
        auto *tile = new WorkspaceTile(server, this);
        // Pressing the selected workspace again reloads it.
        connect(tile, &QAbstractButton::clicked, this,
                [this, server] { m_state.selectServer(server); });
        m_tileColumn->addWidget(tile, 0, Qt::AlignHCenter);
        m_tiles.append(tile);
    }
    // New tiles start unselected, so the selection is applied again; the Tab order changed because
    // the widgets themselves are new.
    syncSelection();
    emit focusOrderChanged();
}

QList<QWidget *> WorkspaceRail::focusOrder() const
{
    // Tiles come first, top to bottom, then create and sign out, matching the order in the column.
    QList<QWidget *> order(m_tiles.begin(), m_tiles.end());
    order << m_create << m_signOut;
    return order;
}

void WorkspaceRail::syncSelection()
{
    const std::optional<Server> &current = m_state.currentSummary();
    // With no current summary every tile is cleared; otherwise only the tile whose server id
    // matches is marked.
    for (WorkspaceTile *tile : std::as_const(m_tiles))
        tile->setSelected(current && current->id == tile->server().id);
}

void WorkspaceRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sidebar());
}
