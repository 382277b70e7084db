/*
 * Draws one voice participant as a tile. The screen share or camera fills a rounded black frame,
 * and when both exist the camera also appears as a draggable picture-in-picture. A translucent
 * name bar at the bottom holds the full-screen button and per-source volume controls, and a green
 * ring fades in while the person speaks. setPerson is the single update path: it releases tracks
 * no longer held, relabels the tile, rebuilds the volume controls when screen sharing starts or
 * stops, animates the ring, rewires frame repaints and reports the device-pixel size each track is
 * shown at. Size reports also run on show, hide and resize, where an empty size means not shown.
 * The picture-in-picture position is kept as fractions of the tile size.
 */
#include "ui/voice/ParticipantStreamTile.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/voice/VideoPainting.h"
#include "ui/voice/VoiceVolumeControl.h"
#include "voice/VoiceService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace {

// kDragThreshold is how far, in pixels, a press on the picture-in-picture must move before it
// counts as a drag. kEdge is the least gap kept between the picture-in-picture and the tile's
// edges.
constexpr qreal kDragThreshold = 10;
constexpr qreal kEdge = 6;

// The ring sits above everything else and never takes the mouse.
class RingOverlay : public QWidget {
public:
    // Made as a child of the tile; it reads the ring strength back from the tile on every paint.
    RingOverlay(ParticipantStreamTile *tile, qreal radius)
        : QWidget(tile), m_tile(tile), m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_tile->ringStrength() <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor green = Theme::green();
        // The alpha follows the ring strength, from 0 to 1, so the animation fades the ring in and
        // out.
        green.setAlphaF(m_tile->ringStrength());
        p.setPen(QPen(green, 2));
        p.setBrush(Qt::NoBrush);
        // Inset by one pixel so the 2-pixel pen stays inside the tile. The radius matches the
        // tile's own clip: 0 in full screen, 7 otherwise.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }

private:
    ParticipantStreamTile *m_tile;
    qreal m_radius;
};

} // namespace

ParticipantStreamTile::ParticipantStreamTile(VoicePerson person, VoiceService &voice,
                                             bool isFullscreen, std::function<void()> onFullscreen,
                                             QWidget *parent)
    : QWidget(parent), m_person(std::move(person)), m_voice(voice), m_isFullscreen(isFullscreen),
      m_onFullscreen(std::move(onFullscreen))
{
    // Not opaque, so the parent shows through the rounded corners.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(RemoteText::line(m_person.name));
    setMouseTracking(false);

    m_nameBar = new QWidget(this);
    auto *bar = new QVBoxLayout(m_nameBar);
    bar->setContentsMargins(9, 6, 9, 6);
    bar->setSpacing(4);
    auto *first = new QHBoxLayout;
    first->setSpacing(7);
    m_name = new QLabel(m_nameBar);
    m_name->setFont(ThemeStyle::font(isFullscreen ? 14 : 11, QFont::DemiBold));
    m_name->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_name->setTextFormat(Qt::PlainText);
    first->addWidget(m_name, 1);
    first->addSpacing(4);
    m_fullscreenButton = new QToolButton(m_nameBar);
    m_fullscreenButton->setAutoRaise(true);
    m_fullscreenButton->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    const int iconSize = isFullscreen ? 13 : 10;
    m_fullscreenButton->setIcon(
        Icons::symbol(isFullscreen ? QStringLiteral("xmark")
                                   : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                      Qt::white, iconSize));
    m_fullscreenButton->setIconSize(QSize(iconSize, iconSize));
    m_fullscreenButton->setToolTip(isFullscreen ? QStringLiteral("Exit fullscreen")
                                                : QStringLiteral("Fullscreen"));
    m_fullscreenButton->setAccessibleName(m_fullscreenButton->toolTip());
    // The callback may be empty, so it is checked before it is called.
    connect(m_fullscreenButton, &QToolButton::clicked, this, [this] {
        if (m_onFullscreen)
            m_onFullscreen();
    });
    first->addWidget(m_fullscreenButton);
    bar->addLayout(first);
    m_volumeRow = new QWidget(m_nameBar);
    auto *volumes = new QHBoxLayout(m_volumeRow);
    volumes->setContentsMargins(0, 0, 0, 0);
    volumes->setSpacing(10);
    bar->addWidget(m_volumeRow);

    m_ringOverlay = new RingOverlay(this, isFullscreen ? 0 : 7);
    m_ringAnimation.setDuration(120);
    m_ringAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_ringAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_ring = v.toReal();
        m_ringOverlay->update();
    });
    // The starting ring is set directly, without animation. setPerson below then sees no change in
    // speaking, because it receives the same person.
    m_ring = m_person.isSpeaking ? 1 : 0;

    rebuildVolumeRow();
    // Runs labelling, frame watching and size reporting through the same path used for later
    // updates.
    setPerson(m_person);
}

void ParticipantStreamTile::setPerson(VoicePerson person)
{
    const bool wasSpeaking = m_person.isSpeaking;
    const bool hadScreen = bool(m_person.screen);
    // Tracks the person no longer has here are no longer shown here.
    for (const auto &old : {m_person.screen, m_person.camera})
        if (old && old != person.screen && old != person.camera)
            old->setShownSize(this, QSize());
    m_person = std::move(person);
    const QString name = RemoteText::line(m_person.name);
    RemoteText::setLabel(m_name, m_person.isLocal ? name + QStringLiteral(" (you)") : name);
    setAccessibleName(m_name->text());
    // Rebuilt only when the screen share starts or stops, since only that decides whether there is
    // a second volume control.
    if (hadScreen != bool(m_person.screen))
        rebuildVolumeRow();
    if (wasSpeaking != m_person.isSpeaking) {
        m_ringAnimation.stop();
        // Starts from the current ring value, so a reversal halfway through a fade continues from
        // there over 120 ms.
        m_ringAnimation.setStartValue(m_ring);
        m_ringAnimation.setEndValue(m_person.isSpeaking ? 1.0 : 0.0);
        m_ringAnimation.start();
    }
    watchTracks();
    layoutNameBar();
    reportShownSizes();
    update();
}

void ParticipantStreamTile::reportShownSizes()
{
    // In device pixels: the frames are drawn one to one.
    const qreal ratio = devicePixelRatioF();
    const auto pixels = [ratio](QSizeF size) {
        return QSize(qCeil(size.width() * ratio), qCeil(size.height() * ratio));
    };
    // What of the tile its parents leave in view (a scroll area's viewport).
    QRect inView = rect();
    // Moves the tile rectangle into each ancestor's coordinates and intersects it with that
    // ancestor's rectangle, up to the window. A tile scrolled fully out of view ends up empty.
    for (const QWidget *w = this; w->parentWidget() && !w->isWindow(); w = w->parentWidget())
        inView = inView.translated(w->pos()) & w->parentWidget()->rect();
    // A hidden or fully clipped tile reports an empty size for both tracks.
    const bool visible = isVisible() && !inView.isEmpty();
    const QSize whole = visible ? pixels(size()) : QSize();
    if (m_person.screen)
        m_person.screen->setShownSize(this, whole);
    if (m_person.camera)
        m_person.camera->setShownSize(this, !visible          ? QSize()
                                            : m_person.screen ? pixels(pipSize())
                                                              : whole);
}

void ParticipantStreamTile::showEvent(QShowEvent *)
{
    reportShownSizes();
}

void ParticipantStreamTile::hideEvent(QHideEvent *)
{
    reportShownSizes();
}

void ParticipantStreamTile::rebuildVolumeRow()
{
    auto *row = static_cast<QHBoxLayout *>(m_volumeRow->layout());
    // takeAt(0) returns null once the layout is empty. Each control is deleted along with its
    // layout item, and so is the trailing stretch.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // No volume controls are shown for the local user, and the row is hidden.
    m_volumeRow->setVisible(!m_person.isLocal);
    if (m_person.isLocal)
        return;
    row->addWidget(
        new VoiceVolumeControl(m_voice, m_person.id, VoiceAudioSource::Mic, m_volumeRow));
    if (m_person.screen)
        row->addWidget(
            new VoiceVolumeControl(m_voice, m_person.id, VoiceAudioSource::Screen, m_volumeRow));
    row->addStretch(1);
}

QList<VoiceVolumeControl *> ParticipantStreamTile::volumeControls() const
{
    return m_volumeRow->findChildren<VoiceVolumeControl *>();
}

void ParticipantStreamTile::watchTracks()
{
    // Old connections are dropped first, so a kept track is not connected twice and released
    // tracks stop triggering repaints.
    for (const auto &c : std::as_const(m_frameConnections))
        disconnect(c);
    m_frameConnections.clear();
    for (const auto &track : {m_person.screen, m_person.camera})
        if (track)
            m_frameConnections.append(connect(track.get(), &VideoTrack::frameChanged, this,
                                              qOverload<>(&QWidget::update)));
}

void ParticipantStreamTile::layoutNameBar()
{
    // heightForWidth returns -1 when the layout does not use height-for-width, so the size hint is
    // used instead.
    const int height = m_nameBar->layout()->heightForWidth(width()) > 0
                           ? m_nameBar->layout()->heightForWidth(width())
                           : m_nameBar->sizeHint().height();
    // Pinned to the bottom edge at full width.
    m_nameBar->setGeometry(0, this->height() - height, width(), height);
    m_ringOverlay->setGeometry(rect());
    // Raised again so the ring draws over the name bar.
    m_ringOverlay->raise();
}

void ParticipantStreamTile::resizeEvent(QResizeEvent *)
{
    layoutNameBar();
    reportShownSizes();
}

QSizeF ParticipantStreamTile::pipSize() const
{
    // 26% of the tile width, kept between 120 and 190 (360 in full screen), at 16:9; e.g. 600 wide
    // → 156 × 87.75.
    const qreal w =
        std::min<qreal>(m_isFullscreen ? 360 : 190, std::max<qreal>(width() * 0.26, 120));
    return {w, w * 9 / 16};
}

QPointF ParticipantStreamTile::pipCentre(QPointF drag) const
{
    const QSizeF s = pipSize();
    const qreal W = width();
    const qreal H = height();
    // The stored fraction is scaled to the tile and clamped so the whole picture-in-picture stays
    // kEdge inside; the drag offset is then added unclamped. E.g. W 600, width 156, fraction 0.86
    // → 516, the limit 600 − 78 − 6.
    const qreal x =
        std::min(std::max(W * m_pipPosition.x(), s.width() / 2 + kEdge), W - s.width() / 2 - kEdge);
    const qreal y = std::min(std::max(H * m_pipPosition.y(), s.height() / 2 + kEdge),
                             H - s.height() / 2 - kEdge);
    return {x + drag.x(), y + drag.y()};
}

QRectF ParticipantStreamTile::pipRect() const
{
    // Only when both a screen share and a camera exist; the empty rectangle also makes presses
    // fall through.
    if (!m_person.screen || !m_person.camera)
        return {};
    const QSizeF s = pipSize();
    const QPointF c = pipCentre(m_pipDrag);
    return {c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height()};
}

void ParticipantStreamTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = m_isFullscreen ? 0 : 7;
    QPainterPath shape;
    // Clips everything to the rounded shape; the radius is 0 in full screen.
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    p.setClipPath(shape);
    p.fillRect(rect(), Qt::black);

    // The screen share takes the main picture ahead of the camera.
    if (m_person.screen)
        paintVideoFill(p, rect(), m_person.screen->currentFrame());
    else if (m_person.camera)
        paintVideoFill(p, rect(), m_person.camera->currentFrame());

    if (const QRectF pip = pipRect(); !pip.isEmpty()) {
        // A soft shadow, then the camera clipped to its own rounded frame.
        for (int i = 5; i >= 1; --i) {
            QColor shadow(0, 0, 0, int(84 / 5.0 * (6 - i) / 3));
            p.setPen(Qt::NoPen);
            p.setBrush(shadow);
            p.drawRoundedRect(pip.adjusted(-i, -i, i, i), 6 + i, 6 + i);
        }
        QPainterPath frame;
        frame.addRoundedRect(pip, 6, 6);
        p.save();
        // Intersects with the tile's rounded clip instead of replacing it.
        p.setClipPath(frame, Qt::IntersectClip);
        p.fillRect(pip, Qt::black);
        paintVideoFill(p, pip, m_person.camera->currentFrame());
        p.restore();
        p.setPen(QPen(QColor(255, 255, 255, 115), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(frame);
    }

    // The name bar's backdrop, under its controls.
    p.fillRect(m_nameBar->geometry(), QColor(0, 0, 0, 140));
}

void ParticipantStreamTile::mousePressEvent(QMouseEvent *event)
{
    // Only a left press inside the picture-in-picture starts tracking; any other press goes to the
    // default handler.
    if (event->button() == Qt::LeftButton && pipRect().contains(event->position())) {
        m_pressAt = event->position();
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ParticipantStreamTile::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF translation = event->position() - *m_pressAt;
    // Movement below 10 px is ignored; e.g. (6, 7) has length 9.2.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < kDragThreshold)
        return;
    m_dragging = true;
    // While dragging, only the offset is stored; the position itself is committed on release.
    m_pipDrag = translation;
    update();
}

void ParticipantStreamTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressAt) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A press without a drag is treated as a click and leaves the position unchanged.
    if (m_dragging && width() > 0 && height() > 0) {
        const QPointF t = event->position() - *m_pressAt;
        const qreal W = width();
        const qreal H = height();
        // Converts the final centre back to fractions, clamped to 0.14–0.86 across and 0.16–0.84
        // down; e.g. W 600, fraction 0.5, drag +120 → 420 / 600 = 0.7.
        m_pipPosition = QPointF(std::clamp((W * m_pipPosition.x() + t.x()) / W, 0.14, 0.86),
                                std::clamp((H * m_pipPosition.y() + t.y()) / H, 0.16, 0.84));
    }
    m_pressAt.reset();
    m_dragging = false;
    // The offset is cleared so that the committed fraction alone places the picture-in-picture.
    m_pipDrag = QPointF();
    update();
}
