#pragma once

#include "core/Wire.h"

#include <QWidget>

class AppState;
class VoicePanelBody;

// The voice panel of a voice channel, for the chat pane's voice area: join
// and leave, microphone, camera, screen share, master volume, errors with a
// shortcut to the desktop's settings, and everyone's video as tiles. The
// chat toggle flips `showChat`; the chat pane owns that flag and listens to
// showChatChanged.
class VoicePanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showChat READ showChat WRITE setShowChat NOTIFY showChatChanged)
public:
    VoicePanel(AppState &state, Channel channel, bool showChat, QWidget *parent = nullptr);

    bool showChat() const { return m_showChat; }
    void setShowChat(bool show);
    VoicePanelBody *body() const { return m_body; }

signals:
    void showChatChanged(bool show);

private:
    bool m_showChat;
    VoicePanelBody *m_body;
};
