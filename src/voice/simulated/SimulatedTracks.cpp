/*
 * A picture is painted with QPainter into a QImage purely from the frame number and the track's
 * look, label, colour and size. The constructor renders frame 0. advance() bumps the counter,
 * re-renders and emits frameChanged, and setAnimated() drives advance() from a QTimer. Motion
 * comes from `phase` fed to sin, while the screen's text lines change in steps of 20 frames.
 */
#include "voice/simulated/SimulatedTracks.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

SimulatedVideoTrack::SimulatedVideoTrack(QString sid, Look look, QString label, QColor color,
                                         QSize size, QObject *parent)
    : VideoTrack(parent), m_sid(std::move(sid)), m_look(look), m_label(std::move(label)),
      m_color(std::move(color)), m_size(size)
{
    // Frame 0 is drawn up front, so currentFrame() is never a null image before the first advance.
    m_frame = render(0);
    // The timer is connected but not started; only setAnimated(true) starts it.
    connect(&m_timer, &QTimer::timeout, this, &SimulatedVideoTrack::advance);
}

void SimulatedVideoTrack::advance()
{
    m_frame = render(++m_frameNumber);
    emit frameChanged();
}

void SimulatedVideoTrack::setAnimated(bool animated, int fps)
{
    // fps is clamped to at least 1, and the interval uses integer division: 15 fps gives 66 ms,
    // and 0 gives 1000 ms.
    if (animated)
        m_timer.start(1000 / std::max(fps, 1));
    else
        m_timer.stop();
}

QImage SimulatedVideoTrack::render(int frame) const
{
    QImage image(m_size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = m_size.width();
    const qreal h = m_size.height();
    // At 0.05 per frame, phase reaches about 2π at frame 126, so the sway and cursor repeat every
    // 8.4 s at 15 fps.
    const qreal phase = frame * 0.05;

    if (m_look == Look::Camera) {
        QLinearGradient backdrop(0, 0, w, h);
        backdrop.setColorAt(0, m_color.lighter(130));
        backdrop.setColorAt(1, m_color.darker(180));
        p.fillRect(image.rect(), backdrop);
        // A softly swaying head and shoulders.
        const qreal sway = std::sin(phase) * w * 0.01;
        const QPointF centre(w / 2 + sway, h * 0.42);
        // At 360 high the head is 61.2 px tall in radius and 52 px wide (0.85 of that).
        const qreal head = h * 0.17;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 205, 175));
        p.drawEllipse(centre, head * 0.85, head);
        p.setBrush(m_color.darker(250));
        QPainterPath shoulders;
        shoulders.moveTo(centre.x() - h * 0.36, h);
        shoulders.cubicTo(centre.x() - h * 0.34, h * 0.66, centre.x() + h * 0.34, h * 0.66,
                          centre.x() + h * 0.36, h);
        p.drawPath(shoulders);
        p.setBrush(QColor(60, 40, 30));
        // Angles are in sixteenths of a degree, so this fills the upper half of an ellipse over
        // the top of the head.
        p.drawChord(
            QRectF(centre.x() - head * 0.9, centre.y() - head * 1.08, head * 1.8, head * 1.3), 0,
            180 * 16);
    } else {
        // A desktop: wallpaper, a menu strip and two windows, one a document.
        QLinearGradient wallpaper(0, 0, 0, h);
        wallpaper.setColorAt(0, QColor(38, 70, 120));
        wallpaper.setColorAt(1, QColor(20, 30, 60));
        p.fillRect(image.rect(), wallpaper);
        p.fillRect(QRectF(0, 0, w, h * 0.05), QColor(25, 25, 30));
        const QRectF back(w * 0.06, h * 0.12, w * 0.5, h * 0.55);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 52, 58));
        p.drawRoundedRect(back, 6, 6);
        const QRectF doc(w * 0.3, h * 0.25, w * 0.62, h * 0.68);
        p.setBrush(QColor(250, 250, 250));
        p.drawRoundedRect(doc, 6, 6);
        p.setBrush(m_color);
        p.drawRoundedRect(QRectF(doc.left(), doc.top(), doc.width(), h * 0.06), 6, 6);
        p.setBrush(QColor(200, 204, 210));
        for (int line = 0; line < 7; ++line) {
            const qreal width = doc.width() * (0.8 - 0.08 * ((line * 3 + frame / 20) % 5));
            p.drawRect(QRectF(doc.left() + w * 0.03, doc.top() + h * (0.12 + 0.07 * line), width,
                              h * 0.025));
        }
        // The cursor moves slowly over the document.
        const QPointF cursor(doc.left() + doc.width() * (0.5 + 0.3 * std::sin(phase)),
                             doc.top() + doc.height() * 0.6);
        QPainterPath arrow;
        arrow.moveTo(cursor);
        arrow.lineTo(cursor + QPointF(0, h * 0.06));
        arrow.lineTo(cursor + QPointF(h * 0.018, h * 0.045));
        arrow.lineTo(cursor + QPointF(h * 0.04, h * 0.045));
        arrow.closeSubpath();
        p.setBrush(Qt::black);
        p.setPen(QPen(Qt::white, 1));
        p.drawPath(arrow);
    }

    QFont font = p.font();
    // At 360 high the label is 25 px.
    font.setPixelSize(int(h * 0.07));
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 200));
    // The label is right-aligned in a band from 5% to 15% of the height, inset from the right edge
    // by 4% of the height.
    p.drawText(QRectF(0, h * 0.05, w - h * 0.04, h * 0.1), Qt::AlignRight | Qt::AlignVCenter,
               m_label);
    return image;
}
