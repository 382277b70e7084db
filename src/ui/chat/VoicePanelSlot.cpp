/*
 * Hosts at most one panel widget in a margin-free layout that expands to fill its space, painting
 * the theme's base colour behind it.
 */
#include "ui/chat/VoicePanelSlot.h"

#include "theme/Theme.h"

#include <QPainter>
#include <QVBoxLayout>

VoicePanelSlot::VoicePanelSlot(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("voicePanelSlot"));
    setAccessibleName(tr("Voice"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void VoicePanelSlot::setPanel(QWidget *panel)
{
    // The previous panel is deleted first; passing null just empties the slot.
    delete m_panel;
    m_panel = panel;
    if (m_panel)
        layout()->addWidget(m_panel);
}

void VoicePanelSlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bg());
}
