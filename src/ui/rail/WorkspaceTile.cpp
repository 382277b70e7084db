/*
 * Draws one workspace as a square button: a fill with continuous corners, the workspace initial, a
 * white outline while it is selected, and a focus ring only when focus arrived from the keyboard.
 * setSelected refreshes the accessible description and repaints only on an actual change.
 * focusInEvent records the focus reason, which showsFocusRing reads during paint.
 */
#include "ui/rail/WorkspaceTile.h"

#include "app/AvatarView.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/rail/RailPainting.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

WorkspaceTile::WorkspaceTile(const Server &server, QWidget *parent)
    : QAbstractButton(parent), m_server(server)
{
    setObjectName(QStringLiteral("workspaceTile"));
    setFixedSize(kSide, kSide);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    RemoteText::setToolTip(this, server.name);
    describe();
}

QString WorkspaceTile::initialOf(const QString &name)
{
    return AvatarFallback::initial(name);
}

void WorkspaceTile::setSelected(bool selected)
{
    // syncSelection calls this for every tile, so calls with an unchanged value skip the describe
    // and repaint work.
    if (m_selected == selected)
        return;
    m_selected = selected;
    describe();
    update();
}

void WorkspaceTile::describe()
{
    // An empty name still leaves screen readers something to announce.
    setAccessibleName(m_server.name.isEmpty() ? tr("Workspace") : RemoteText::line(m_server.name));
    setAccessibleDescription(m_selected ? tr("Current workspace") : tr("Workspace"));
}

void WorkspaceTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With radius 14 on a 44 px square, each corner curve starts 14 × 1.28 ≈ 17.9 px from the
    // corner, which is under the 22 px cap of half the side.
    const QPainterPath shape = RailPainting::tile(QRectF(rect()), kRadius);
    painter.fillPath(shape, m_selected ? Theme::accentSoft() : Theme::input());

    painter.setPen(Qt::white);
    painter.setFont(ThemeStyle::font(17, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, initial());

    if (m_selected) {
        QColor outline(Qt::white);
        outline.setAlphaF(0.7);
        painter.setPen(QPen(outline, 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by half its width: a line centred on the edge would lose its
        // outer half to the button's bounds.
        painter.drawPath(RailPainting::tile(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius - 1));
    }
    // The ring is drawn last so it sits over the fill and outline; focusRing insets it 3 px with
    // radius 14 − 3 = 11, inside the 1 px outline.
    if (showsFocusRing())
        RailPainting::focusRing(painter, *this, kRadius);
}

void WorkspaceTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // Down moves focus to the next focusable widget and Up to the previous one; Space and all
        // other keys fall through to the base button.
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void WorkspaceTile::focusInEvent(QFocusEvent *event)
{
    // Tab, Backtab, shortcuts and any other reason count as keyboard focus; a click, window
    // activation or a closing popup do not.
    m_keyboardFocus = event->reason() != Qt::MouseFocusReason &&
                      event->reason() != Qt::ActiveWindowFocusReason &&
                      event->reason() != Qt::PopupFocusReason;
    QAbstractButton::focusInEvent(event);
}

bool WorkspaceTile::showsFocusRing() const
{
    return hasFocus() && m_keyboardFocus;
}
