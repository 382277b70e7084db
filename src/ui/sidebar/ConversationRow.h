#pragma once

#include "core/Wire.h"
#include "ui/sidebar/RowButton.h"

class AppState;
class AvatarView;

// One direct conversation: the other person's avatar and name, and the
// unread count (not capped); pressing it opens the conversation.
class ConversationRow : public RowButton {
    Q_OBJECT

public:
    ConversationRow(AppState &state, const DMConversation &conversation, QWidget *parent = nullptr);

    const DMConversation &conversation() const { return m_conversation; }
    bool isActive() const { return m_active; }
    qint64 unreadCount() const { return m_unread; }
    // The count shown, or empty without unread messages.
    QString badgeText() const { return m_unread > 0 ? QString::number(m_unread) : QString(); }
    QString name() const;

    void refresh();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void describe();

    AppState &m_state;
    DMConversation m_conversation;
    AvatarView *m_avatar;
    bool m_active = false;
    qint64 m_unread = 0;
};
