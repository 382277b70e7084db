#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

namespace SidebarPainting {

// Draws `text` (system font 10 bold, white) on a capsule that ends at
// `right`, vertically centred in a row of `rowHeight`, padded `padX` left and
// right and 1 above and below. Returns the capsule's rectangle.
QRect capsule(QPainter &painter, const QString &text, int right, int rowHeight, int padX,
              const QColor &fill);

// The name of the selected row: white, except in the light appearance,
// where white on the light highlight could not be read.
QColor selectedText();

} // namespace SidebarPainting
