#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The window's one icon set: line symbols drawn in the project as SVG, looked
// up by the symbol names the screens use ("plus", "gearshape", "mic.fill", …)
// and drawn in one colour. An unknown name draws nothing.
namespace Icons {

bool has(const QString &name);
QPixmap pixmap(const QString &name, const QColor &color, int logicalSize,
               qreal devicePixelRatio = 1.0);
QIcon symbol(const QString &name, const QColor &color, int logicalSize = 16);

} // namespace Icons
