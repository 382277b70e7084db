#pragma once

#include <QWidget>

// The place beside a voice channel's chat where the voice panel goes. Empty
// until a panel is put into it (setPanel); it takes all the room the chat
// column leaves.
class VoicePanelSlot : public QWidget {
    Q_OBJECT

public:
    explicit VoicePanelSlot(QWidget *parent = nullptr);

    // Takes ownership; replaces any panel shown before.
    void setPanel(QWidget *panel);
    QWidget *panel() const { return m_panel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_panel = nullptr;
};
