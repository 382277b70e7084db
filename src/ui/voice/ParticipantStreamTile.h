#pragma once

#include "voice/VoiceTypes.h"

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class VoiceService;
class VoiceVolumeControl;

// One person's video with a name bar: the screen share filling the tile with
// the camera as a movable picture-in-picture, or the camera alone; a green
// ring while the person speaks; volume controls for remote people.
class ParticipantStreamTile : public QWidget {
    Q_OBJECT
public:
    static constexpr QPointF kInitialPip{0.74, 0.68};

    ParticipantStreamTile(VoicePerson person, VoiceService &voice, bool isFullscreen,
                          std::function<void()> onFullscreen, QWidget *parent = nullptr);

    const VoicePerson &person() const { return m_person; }
    // Takes the person's new tracks and flags; the picture-in-picture stays.
    void setPerson(VoicePerson person);

    QPointF pipPosition() const { return m_pipPosition; }
    QPointF pipDrag() const { return m_pipDrag; }
    // Where the picture-in-picture is drawn now (empty without one).
    QRectF pipRect() const;
    QSizeF pipSize() const;
    // 0 (no ring) … 1 (full green), animated.
    qreal ringStrength() const { return m_ring; }
    QToolButton *fullscreenButton() const { return m_fullscreenButton; }
    QLabel *nameLabel() const { return m_name; }
    QList<VoiceVolumeControl *> volumeControls() const;
    // Tells the tracks how large they are drawn here: nothing while the tile
    // is hidden or scrolled out of view.
    void reportShownSizes();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void watchTracks();
    void layoutNameBar();
    void rebuildVolumeRow();
    QPointF pipCentre(QPointF drag) const;

    VoicePerson m_person;
    VoiceService &m_voice;
    bool m_isFullscreen;
    std::function<void()> m_onFullscreen;

    QPointF m_pipPosition = kInitialPip;
    QPointF m_pipDrag;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;

    QWidget *m_nameBar;
    QLabel *m_name;
    QToolButton *m_fullscreenButton;
    QWidget *m_volumeRow;
    QWidget *m_ringOverlay;
    qreal m_ring = 0;
    QVariantAnimation m_ringAnimation;
    QList<QMetaObject::Connection> m_frameConnections;
};
