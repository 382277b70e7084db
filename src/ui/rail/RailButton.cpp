/*
 * Draws a square rail button: a rounded tile, a centred symbol, and a focus ring only when focus
 * arrived by keyboard. focusInEvent records how focus came and paintEvent reads it through
 * showsFocusRing. Return and Enter click it as well as the mouse.
 */
#include "ui/rail/RailButton.h"

#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/rail/RailPainting.h"
#include "ui/rail/WorkspaceTile.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

RailButton::RailButton(const QString &symbol, std::function<QColor()> colour, const QString &tip,
                       QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_colour(std::move(colour))
{
    // Sized as a workspace tile so it lines up with the tiles in the rail.
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tip);
    setAccessibleName(tip);
}

QSize RailButton::sizeHint() const
{
    return {WorkspaceTile::kSide, WorkspaceTile::kSide};
}

void RailButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = RailPainting::tile(QRectF(rect()), WorkspaceTile::kRadius);
    painter.fillPath(shape, Theme::input());
    // A 16-point semibold symbol.
    constexpr int side = 16;
    // The colour function is called on every paint, so the symbol follows the current theme.
    const QPixmap symbol = Icons::pixmap(m_symbol, m_colour(), side, devicePixelRatioF());
    painter.drawPixmap((width() - side) / 2, (height() - side) / 2, symbol);
    if (showsFocusRing())
        RailPainting::focusRing(painter, *this, WorkspaceTile::kRadius);
}

void RailButton::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter click; every other key goes to QAbstractButton's own handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void RailButton::focusInEvent(QFocusEvent *event)
{
    // Focus from a mouse press, window activation or a closing popup hides the ring; tabbing and
    // other reasons show it.
    m_keyboardFocus = event->reason() != Qt::MouseFocusReason &&
                      event->reason() != Qt::ActiveWindowFocusReason &&
                      event->reason() != Qt::PopupFocusReason;
    QAbstractButton::focusInEvent(event);
}

bool RailButton::showsFocusRing() const
{
    return hasFocus() && m_keyboardFocus;
}
