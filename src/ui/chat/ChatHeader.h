#pragma once

#include <QWidget>

class AppState;
class QHBoxLayout;
class QLabel;
class QToolButton;
class UpdateChecker;
class AvatarView;

// The 48-pixel bar over the chat: the channel's sign, name and topic with
// the update button, or, in a direct conversation, the other person's
// avatar and name.
class ChatHeader : public QWidget {
    Q_OBJECT

public:
    ChatHeader(AppState &state, UpdateChecker &updates, QWidget *parent = nullptr);

    QLabel *signLabel() const { return m_sign; }
    QLabel *nameLabel() const { return m_name; }
    QLabel *topicLabel() const { return m_topic; }
    QWidget *topicBar() const { return m_bar; }
    QToolButton *updateButton() const { return m_update; }
    AvatarView *avatar() const { return m_avatar; }

    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyTheme();

    AppState &m_state;
    UpdateChecker &m_updates;
    AvatarView *m_avatar;
    QLabel *m_sign;
    QLabel *m_name;
    QWidget *m_bar;
    QLabel *m_topic;
    QToolButton *m_update;
};
