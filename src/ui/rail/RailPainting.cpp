#include "ui/rail/RailPainting.h"

#include "theme/Theme.h"

#include <QPainter>
#include <QWidget>

namespace RailPainting {

QPainterPath tile(const QRectF &rect, qreal radius)
{
    // Continuous corners: each corner is a cubic curve that starts further
    // along the edge than a circular arc would (about 1.28 × the radius), so
    // the curvature grows smoothly out of the straight edge.
    const qreal r = std::min(radius * 1.28, std::min(rect.width(), rect.height()) / 2);
    const qreal k = 0.64 * r; // control point distance from the corner
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    QPainterPath path;
    path.moveTo(l + r, t);
    path.lineTo(rt - r, t);
    path.cubicTo(rt - r + k, t, rt, t + r - k, rt, t + r);
    path.lineTo(rt, b - r);
    path.cubicTo(rt, b - r + k, rt - r + k, b, rt - r, b);
    path.lineTo(l + r, b);
    path.cubicTo(l + r - k, b, l, b - r + k, l, b - r);
    path.lineTo(l, t + r);
    path.cubicTo(l, t + r - k, l + r - k, t, l + r, t);
    path.closeSubpath();
    return path;
}

void focusRing(QPainter &painter, const QWidget &widget, qreal radius)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::accent(), 2));
    // Inside the tile, so that it never hides the selection outline.
    painter.drawPath(tile(QRectF(widget.rect()).adjusted(3, 3, -3, -3), radius - 3));
    painter.restore();
}

} // namespace RailPainting
