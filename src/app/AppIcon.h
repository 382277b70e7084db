#pragma once

#include <QIcon>
#include <QImage>

// The program's icon. One drawing serves the window, the tray and the
// desktop's menus: the SVG installed into the icon theme
// (data/icons/com.corvalen.Corvalen.svg) is compiled in as a resource, so
// start-up reads no files for it.
namespace AppIcon {
QIcon icon();
// The drawing at `size` × `size` pixels.
QImage render(int size);
QString svgResource();
} // namespace AppIcon
