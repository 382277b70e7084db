/*
 * Fills the 48-pixel bar above the chat from AppState and UpdateChecker. refresh chooses between a
 * direct-conversation layout (avatar and name) and a channel layout (sign, name, optional topic
 * and update button). It runs on construction, when the channel or conversation changes, and when
 * a new version becomes available. applyTheme restyles colours on each appearance change, and
 * paintEvent draws the background with a one-pixel bottom border.
 */
#include "ui/chat/ChatHeader.h"

#include "app/AvatarView.h"
#include "app/UpdateChecker.h"
#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/MessageRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

using namespace Qt::StringLiterals;

ChatHeader::ChatHeader(AppState &state, UpdateChecker &updates, QWidget *parent)
    : QWidget(parent), m_state(state), m_updates(updates),
      m_avatar(new AvatarView(QUrl(), QString(), 30)), m_sign(new QLabel), m_name(new QLabel),
      m_bar(new QWidget), m_topic(new QLabel), m_update(new QToolButton)
{
    setObjectName(u"chatHeader"_s);
    setFixedHeight(48);
    auto *row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps child widgets off the border line drawn in paintEvent.
    row->setContentsMargins(16, 0, 16, 1);
    row->setSpacing(8);
    m_sign->setObjectName(u"channelSign"_s);
    m_sign->setFont(ThemeStyle::font(16));
    m_name->setObjectName(u"channelName"_s);
    m_name->setFont(ThemeStyle::font(15, QFont::Bold));
    m_name->setTextFormat(Qt::PlainText);
    m_bar->setFixedSize(1, 16);
    m_bar->setAutoFillBackground(true);
    m_topic->setObjectName(u"channelTopic"_s);
    m_topic->setFont(ThemeStyle::font(12));
    m_topic->setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets a long topic shrink into whatever room is left instead of
    // widening the bar.
    m_topic->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_update->setObjectName(u"updateButton"_s);
    m_update->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_update->setFont(ThemeStyle::font(12, QFont::DemiBold));
    m_update->setCursor(Qt::PointingHandCursor);
    m_avatar->setFixedSize(30, 30);
    row->addWidget(m_avatar);
    row->addWidget(m_sign);
    row->addWidget(m_name);
    row->addWidget(m_bar);
    row->addWidget(m_topic, 1);
    row->addStretch(0);
    row->addWidget(m_update);
    // Nothing else opens: the checker itself refuses addresses that are not web pages.
    connect(m_update, &QToolButton::clicked, this, [this] {
        // A click does nothing while the checker has no valid download address.
        if (m_updates.downloadURL().isValid())
            m_updates.openDownload();
    });

    // Both signals lead to refresh, because the header's mode depends on the pair of values.
    for (auto signal : {&AppState::currentChannelChanged, &AppState::activeConversationChanged})
        connect(&state, signal, this, &ChatHeader::refresh);
    connect(&updates, &UpdateChecker::availableVersionChanged, this, &ChatHeader::refresh);
    ThemeStyle::follow(this, [this] { applyTheme(); });
    refresh();
}

void ChatHeader::refresh()
{
    const auto &conversation = m_state.activeConversation();
    // An active direct conversation takes precedence over any current channel.
    const bool dm = conversation.has_value();
    m_avatar->setVisible(dm);
    m_sign->setVisible(!dm);
    if (dm) {
        const QString name = MessageRow::authorName(conversation->user);
        m_avatar->setName(name);
        m_avatar->setUrl(m_state.avatarURL(conversation->user.avatarUrl).value_or(QUrl()));
        // The DM path widens spacing to 10 and the channel path sets it back to 8, because both
        // modes share one layout.
        layout()->setSpacing(10);
        RemoteText::setLabel(m_name, name);
        m_bar->hide();
        m_topic->hide();
        m_update->hide();
        setAccessibleName(tr("Conversation with %1").arg(name));
        return;
    }
    layout()->setSpacing(8);
    const auto &channel = m_state.currentChannel();
    // Only channels of type "voice" get the speaker sign; every other channel, and the case of no
    // channel, gets "#".
    m_sign->setText(channel && channel->type == QLatin1String("voice") ? u"🔊"_s : u"#"_s);
    RemoteText::setLabel(m_name, channel ? channel->name : tr("Select a channel"));
    // A topic that is missing or empty hides both the divider and the topic label.
    const bool topic = channel && channel->topic && !channel->topic->isEmpty();
    m_bar->setVisible(topic);
    m_topic->setVisible(topic);
    RemoteText::setLabel(m_topic, topic ? RemoteText::line(*channel->topic) : QString());
    const QString version = m_updates.availableVersion();
    // An empty available version means no update, so the button is hidden, though its text is
    // still set below.
    m_update->setVisible(!version.isEmpty());
    RemoteText::setButtonText(m_update, u"Update "_s + version);
    m_update->setAccessibleName(u"Update "_s + RemoteText::line(version));
    setAccessibleName(channel ? u"#"_s + RemoteText::line(channel->name) : tr("Select a channel"));
}

void ChatHeader::applyTheme()
{
    QPalette bar = m_bar->palette();
    bar.setColor(QPalette::Window, Theme::border());
    m_bar->setPalette(bar);
    m_update->setIcon(Icons::symbol(u"arrow.down.circle"_s, Theme::accent(), 12));
    setStyleSheet(u"QLabel#channelSign, QLabel#channelTopic { color: %1; }"
                  "QLabel#channelName { color: %2; }"
                  "QToolButton#updateButton { background: %3; color: %4; border: none;"
                  " border-radius: 5px; padding: 4px 8px; spacing: 4px; }"_s.arg(
                      ThemeStyle::css(Theme::dim()), ThemeStyle::css(Theme::text()),
                      ThemeStyle::css(Theme::inviteBg()), ThemeStyle::css(Theme::accent())));
    // Repaints explicitly, because paintEvent takes its colours straight from Theme rather than
    // from the style sheet.
    update();
}

void ChatHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bg());
    // The bottom row of pixels is the border, drawn over the background fill.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::border());
}
