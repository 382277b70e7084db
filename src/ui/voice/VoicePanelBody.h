/*
 * Declares the voice panel widget for one channel, built from the app state, the voice service and
 * a fullscreen video controller. Its accessors hand out each child control to code outside the
 * panel, and toggleChatRequested asks the owner to show or hide chat. The private refresh,
 * applyTheme and shareClicked helpers work on the child widgets declared below. m_askingForScreen
 * keeps a second share press from opening another request while one is still waiting.
 */
#pragma once

#include "core/Wire.h"

#include <QPointer>
#include <QWidget>

class AppState;
class FullscreenVideoWindowController;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QToolButton;
class ScreenSharePicker;
class StreamGrid;
class VoiceParticipantList;
class VoiceService;

// The voice panel's content: header row, error banner, the people in the
// room beside the stream grid.
class VoicePanelBody : public QWidget {
    Q_OBJECT
public:
    // The state and voice service are kept as references, so both must outlive the panel; the
    // channel is kept as a copy.
    VoicePanelBody(AppState &state, VoiceService &voice, Channel channel,
                   FullscreenVideoWindowController *fullscreen, QWidget *parent = nullptr);

    void setShowChat(bool show);
    // Voice is connected and the joined channel is this panel's channel.
    bool isConnectedHere() const;

    QLabel *statusLabel() const { return m_status; }
    QLabel *shareHint() const { return m_shareHint; }
    QToolButton *micButton() const { return m_mic; }
    QToolButton *cameraButton() const { return m_camera; }
    QToolButton *shareButton() const { return m_share; }
    QToolButton *leaveButton() const { return m_leave; }
    QToolButton *joinButton() const { return m_join; }
    QToolButton *chatButton() const { return m_chat; }
    QSlider *masterSlider() const { return m_master; }
    QWidget *errorBanner() const { return m_banner; }
    QLabel *errorLabel() const { return m_errorText; }
    QPushButton *openSettingsButton() const { return m_openSettings; }
    QLabel *emptyLabel() const { return m_empty; }
    StreamGrid *grid() const { return m_grid; }
    VoiceParticipantList *people() const { return m_people; }
    QScrollArea *gridArea() const { return m_gridArea; }
    // Not inline because m_picker is a guarded pointer: it returns null once the picker has been
    // destroyed, rather than a dangling pointer.
    ScreenSharePicker *picker() const;
    FullscreenVideoWindowController *fullscreen() const { return m_fullscreen; }

signals:
    void toggleChatRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *headerButton(const QString &tooltip, bool accessibleFromTooltip = true);
    void refresh();
    void applyTheme();
    void shareClicked();

    // References, not owned, set once in the constructor and never reseated.
    AppState &m_state;
    VoiceService &m_voice;
    Channel m_channel;
    FullscreenVideoWindowController *m_fullscreen;
    // Starts true until setShowChat is called.
    bool m_showChat = true;
    // Between the share button and the answer (the desktop portal's own
    // dialog may be open that long): a second press would ask again.
    bool m_askingForScreen = false;

    QLabel *m_status;
    QLabel *m_shareHint;
    QToolButton *m_mic;
    QToolButton *m_camera;
    QToolButton *m_share;
    QToolButton *m_leave;
    QLabel *m_speaker;
    QSlider *m_master;
    QToolButton *m_join;
    QToolButton *m_chat;
    QWidget *m_banner;
    QLabel *m_errorText;
    QPushButton *m_openSettings;
    QStackedWidget *m_area;
    QLabel *m_empty;
    QScrollArea *m_gridArea;
    QScrollArea *m_peopleArea;
    VoiceParticipantList *m_people;
    StreamGrid *m_grid;
    // Guarded so that a picker deleted elsewhere reads as null here.
    QPointer<ScreenSharePicker> m_picker;
};
