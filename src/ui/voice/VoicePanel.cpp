/*
 * Wraps a VoicePanelBody and owns the showChat flag. Chat toggles from the body flip the flag, and
 * each real change is passed down to the body and announced.
 */
#include "ui/voice/VoicePanel.h"

#include "state/AppState.h"
#include "ui/voice/FullscreenVideoWindowController.h"
#include "ui/voice/VoicePanelBody.h"

#include <QVBoxLayout>

VoicePanel::VoicePanel(AppState &state, Channel channel, bool showChat, QWidget *parent)
    : QWidget(parent), m_showChat(showChat)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new VoicePanelBody(state, state.voice(), std::move(channel),
                                new FullscreenVideoWindowController(this), this);
    layout->addWidget(m_body);
    m_body->setShowChat(m_showChat);
    connect(m_body, &VoicePanelBody::toggleChatRequested, this,
            [this] { setShowChat(!m_showChat); });
}

void VoicePanel::setShowChat(bool show)
{
    // Returning early on an unchanged value keeps showChatChanged from firing when the chat pane
    // writes back the flag it already has.
    if (m_showChat == show)
        return;
    m_showChat = show;
    m_body->setShowChat(show);
    emit showChatChanged(show);
}
