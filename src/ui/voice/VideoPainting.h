#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>

// Draws a video frame so that it fills `target`, keeping its aspect ratio;
// what overflows is cut off. Nothing is drawn for a null frame.
inline void paintVideoFill(QPainter &painter, const QRectF &target, const QImage &frame)
{
    if (frame.isNull() || target.isEmpty())
        return;
    const QSizeF size = QSizeF(frame.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF drawn(target.center().x() - size.width() / 2,
                       target.center().y() - size.height() / 2, size.width(), size.height());
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(drawn, frame);
    painter.restore();
}
