#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

namespace RailPainting {

// A rounded square with smooth (continuous) corners.
QPainterPath tile(const QRectF &rect, qreal radius);
// The keyboard focus ring inside a tile.
void focusRing(QPainter &painter, const QWidget &widget, qreal radius);

} // namespace RailPainting
