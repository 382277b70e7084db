/*
 * Small drawing helpers for sidebar rows: a filled, fully rounded capsule with centred white text,
 * and the colour for a selected row's name.
 */
#include "ui/sidebar/SidebarPainting.h"

#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace SidebarPainting {

QRect capsule(QPainter &painter, const QString &text, int right, int rowHeight, int padX,
              const QColor &fill)
{
    const QFont font = ThemeStyle::font(10, QFont::Bold);
    const QFontMetrics metrics(font);
    const int w = metrics.horizontalAdvance(text) + 2 * padX;
    const int h = metrics.height() + 2;
    // The width is never less than the height, so short text gives a circle. For example, with h =
    // 14, a text advance of 6 and padX = 3, w is 12 and the box is 14 by 14. The box ends at
    // `right`, and its top is (rowHeight - h) / 2, which is 7 in a row of 28.
    const QRect box(right - std::max(w, h), (rowHeight - h) / 2, std::max(w, h), h);
    // save and restore leave the caller's pen, brush, font and render hints unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(box), h / 2.0, h / 2.0);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
    return box;
}

QColor selectedText()
{
    return Theme::isDark() ? QColor(Qt::white) : Theme::text();
}

} // namespace SidebarPainting
