#pragma once

#include "core/Wire.h"
#include "ui/Binding.h"
#include "ui/sidebar/RowButton.h"

#include <optional>

class AppState;
class QMenu;
class QToolButton;

// One channel in the sidebar: its symbol, name, voice occupancy and unread
// badge; for owners and admins also a menu (Manage access, Delete channel)
// at the trailing edge and as the context menu.
class ChannelRow : public RowButton {
    Q_OBJECT

public:
    ChannelRow(AppState &state, const Channel &channel,
               Binding<std::optional<Channel>> accessChannel, QWidget *parent = nullptr);

    const Channel &channel() const { return m_channel; }
    bool isSelected() const { return m_selected; }
    qint64 unreadCount() const { return m_unread; }
    qint64 mentionCount() const { return m_mentions; }
    int voiceCount() const { return m_voice; }
    // "@N" with mentions, "N" with unread messages only (both at most 99), else empty.
    QString badgeText() const { return badgeFor(m_unread, m_mentions); }
    // "number", "speaker.wave.2" or "speaker.wave.2.fill".
    QString symbolName() const;
    QToolButton *menuButton() const { return m_menuButton; }

    static QString badgeFor(qint64 unread, qint64 mentions);

    // Reads selection, counts and occupancy again; repaints only on a change.
    void refresh();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QMenu *buildMenu(QWidget *parent);
    void describe();

    AppState &m_state;
    Channel m_channel;
    Binding<std::optional<Channel>> m_accessChannel;
    bool m_selected = false;
    qint64 m_unread = 0;
    qint64 m_mentions = 0;
    int m_voice = 0;
    QToolButton *m_menuButton = nullptr;
};
