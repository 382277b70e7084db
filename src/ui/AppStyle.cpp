#include "ui/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyleFactory>
#include <QWidget>

namespace {

// The overflow chevrons, ">>", pointing right, left or down.
QPixmap drawExtensionArrow(Qt::ArrowType direction, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    QPainterPath chevrons;
    for (const qreal x : {4.0, 8.5}) {
        chevrons.moveTo(x * unit, 4 * unit);
        chevrons.lineTo((x + 3.5) * unit, 8 * unit);
        chevrons.lineTo(x * unit, 12 * unit);
    }
    painter.translate(size / 2.0, size / 2.0);
    if (direction == Qt::LeftArrow)
        painter.rotate(180);
    else if (direction == Qt::DownArrow)
        painter.rotate(90);
    painter.translate(-size / 2.0, -size / 2.0);
    // A grey that reads on light and dark bars.
    painter.setPen(
        QPen(QColor(0x80, 0x80, 0x80), 1.6 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevrons);
    return pixmap;
}

QIcon extensionIcon(Qt::ArrowType direction)
{
    QIcon icon;
    for (const int size : {16, 32})
        icon.addPixmap(drawExtensionArrow(direction, size));
    return icon;
}

} // namespace

// On the style the user or the desktop chose (-style, QT_STYLE_OVERRIDE, the
// platform theme), made anew: the application's current style object is
// deleted when this one replaces it.
AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                             const QWidget *widget) const
{
    switch (icon) {
    case SP_ToolBarHorizontalExtensionButton: {
        const Qt::LayoutDirection direction =
            widget ? widget->layoutDirection() : QApplication::layoutDirection();
        return extensionIcon(direction == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow);
    }
    case SP_ToolBarVerticalExtensionButton:
        return extensionIcon(Qt::DownArrow);
    default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
}
