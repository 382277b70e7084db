/*
 * Base for sidebar rows: it takes keyboard focus, shows a pointing cursor and keeps a fixed
 * height. It maps Return and Enter to a click and Up and Down to moving focus. It paints the
 * shared highlight and focus ring, showing the ring only when focusInEvent recorded that focus did
 * not come from the mouse.
 */
#include "ui/sidebar/RowButton.h"

#include "theme/Theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

RowButton::RowButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Rows stretch to the sidebar's width, and their height stays at what each subclass's sizeHint
    // returns.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // Down moves to the next widget in the focus chain and Up to the previous one; Space falls
        // through to QAbstractButton, which presses the button.
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void RowButton::paintRowBackground(QPainter &painter, bool highlighted) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    if (highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::active());
        painter.drawRoundedRect(area, 4, 4);
    }
    if (showsFocusRing()) {
        painter.setPen(QPen(Theme::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring is inset by half its 1.5-point pen width, so the stroke stays inside the
        // widget.
        painter.drawRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

void RowButton::focusInEvent(QFocusEvent *event)
{
    // A click, reactivating the window or closing a popup gives no ring; Tab, Backtab, shortcuts
    // and other reasons do.
    m_keyboardFocus = event->reason() != Qt::MouseFocusReason &&
                      event->reason() != Qt::ActiveWindowFocusReason &&
                      event->reason() != Qt::PopupFocusReason;
    QAbstractButton::focusInEvent(event);
}

bool RowButton::showsFocusRing() const
{
    return hasFocus() && m_keyboardFocus;
}
