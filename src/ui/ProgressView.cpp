/*
 * Draws the restoring screen's spinner: twelve spokes in the theme's text colour on the theme's
 * background. The spoke at the current step is solid and the ones behind it fade. A timer that
 * runs from show to hide moves the step on and asks for a repaint, so the ring turns only while
 * the widget is visible.
 */
#include "ui/ProgressView.h"

#include "theme/Theme.h"

#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int kSpokes = 12;
// Twelve frames of 83 ms make 996 ms, so one full turn takes about a second.
constexpr int kFrameMs = 83; // one spoke per frame, a turn a second
} // namespace

ProgressView::ProgressView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("progressView"));
    // The paint event fills the whole rectangle with the background, so Qt need not draw anything
    // underneath first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ProgressView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bg());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QRectF(rect()).center());
    const QColor tint = Theme::text();
    const qreal outer = kIndicatorSize / 2.0;
    const qreal width = kIndicatorSize / 10.0;
    for (int i = 0; i < kSpokes; ++i) {
        // The leading spoke is solid; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor colour = tint;
        // Opacity falls in even steps from 1.0 at age 0 to 1 - 0.75 = 0.25 at age 11, so no spoke
        // disappears completely.
        colour.setAlphaF(1.0 - 0.75 * age / (kSpokes - 1));
        QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kSpokes);
        // With a size of 32 the radius is 16 and the pen is 3.2 wide. The spoke runs from 8 out to
        // 14.4, and the round cap adds 1.6, so the spoke ends exactly at the 32-pixel box.
        painter.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer + width / 2));
        painter.restore();
    }
}

void ProgressView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(kFrameMs, this);
}

void ProgressView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ProgressView::timerEvent(QTimerEvent *event)
{
    // Timers the widget does not own go to the base class.
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    // The step wraps from 11 back to 0, which turns the leading spoke one place further.
    m_step = (m_step + 1) % kSpokes;
    update();
}
