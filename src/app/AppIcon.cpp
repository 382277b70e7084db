#include "app/AppIcon.h"

#include "theme/Theme.h"

#include <QPainter>
#include <QPixmap>

namespace AppIcon {

QIcon icon()
{
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent());
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        QFont font;
        font.setPixelSize(int(size * 0.62));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("C"));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace AppIcon
