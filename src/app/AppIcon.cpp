/*
 * Draws the compiled-in SVG into transparent square images and combines seven sizes, 16 to 256
 * pixels, into one icon.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace AppIcon {

QString svgResource()
{
    return QStringLiteral(":/icons/com.corvalen.Corvalen.svg");
}

QImage render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and clearing it keeps the SVG's empty areas
    // transparent.
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svgResource());
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

QIcon icon()
{
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(render(size)));
    return icon;
}

} // namespace AppIcon
