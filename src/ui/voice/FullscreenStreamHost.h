#pragma once

#include <QWidget>

class FullscreenVideoWindowController;
class ParticipantStreamTile;
class QToolButton;
class VoiceService;

// The content of the full-screen window: black, the chosen person's tile
// over all of it, and a close button in the top-right corner. Escape closes.
class FullscreenStreamHost : public QWidget {
    Q_OBJECT
public:
    FullscreenStreamHost(FullscreenVideoWindowController &controller, VoiceService &voice);

    ParticipantStreamTile *tile() const { return m_tile; }
    QToolButton *closeButton() const { return m_close; }
    // Shows the person the controller names (or nothing).
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    FullscreenVideoWindowController &m_controller;
    VoiceService &m_voice;
    ParticipantStreamTile *m_tile = nullptr;
    QToolButton *m_close;
};
