#pragma once

#include "voice/VoiceTypes.h"

#include <QHash>
#include <QWidget>

#include <functional>

class ParticipantStreamTile;
class VoiceService;

// The tiles of everyone who sends video, in adaptive columns (at least 280
// wide, 10 apart), rows 10 apart; a screen share's tile is 260 high, a
// camera's 170. Tiles are kept per person, so a picture-in-picture position
// survives list rebuilds.
class StreamGrid : public QWidget {
    Q_OBJECT
public:
    StreamGrid(VoiceService &voice, std::function<void(const QString &)> onFullscreen,
               QWidget *parent = nullptr);

    void setPeople(const QList<VoicePerson> &streams);
    QList<ParticipantStreamTile *> tiles() const;
    ParticipantStreamTile *tile(const QString &id) const { return m_tiles.value(id); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Scrolling moves the grid: tiles that come into or leave the view say so.
    void moveEvent(QMoveEvent *event) override;

private:
    void place();
    QList<QRect> cells(int width) const;

    VoiceService &m_voice;
    std::function<void(const QString &)> m_onFullscreen;
    QList<VoicePerson> m_streams;
    QHash<QString, ParticipantStreamTile *> m_tiles;
};
