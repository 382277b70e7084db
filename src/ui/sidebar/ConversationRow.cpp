/*
 * Shows one direct conversation: the avatar is a child widget placed once, and the name and unread
 * badge are painted. A click opens the conversation through AppState. refresh compares the active
 * conversation and the unread count with the cached values and rebuilds the accessible text and
 * repaints only when one of them changed.
 */
#include "ui/sidebar/ConversationRow.h"

#include "app/AvatarView.h"
#include "state/AppState.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/MessageRow.h"
#include "ui/sidebar/SidebarPainting.h"

#include <QPainter>

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr int kGap = 7;
constexpr int kAvatar = 22;

} // namespace

ConversationRow::ConversationRow(AppState &state, const DMConversation &conversation,
                                 QWidget *parent)
    : RowButton(parent), m_state(state), m_conversation(conversation),
      m_avatar(new AvatarView(state.avatarURL(conversation.user.avatarUrl).value_or(QUrl()), name(),
                              kAvatar, this))
{
    setObjectName(QStringLiteral("conversationRow"));
    // Clicks on the avatar pass through to the row, so the whole row stays one button.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setGeometry(kPadX, kPadY, kAvatar, kAvatar);
    connect(this, &QAbstractButton::clicked, this, [this] { m_state.openDm(m_conversation); });
    // Called directly because refresh returns early for an inactive row with no unread messages,
    // since those match the defaults; without this call such a row would have no accessible name.
    describe();
    refresh();
}

QString ConversationRow::name() const
{
    return MessageRow::authorName(m_conversation.user);
}

void ConversationRow::refresh()
{
    const std::optional<DMConversation> &active = m_state.activeConversation();
    const bool isActive = active && active->id == m_conversation.id;
    const qint64 unread = m_state.dmUnread().value(m_conversation.id, 0);
    if (isActive == m_active && unread == m_unread)
        return;
    m_active = isActive;
    m_unread = unread;
    describe();
    update();
}

void ConversationRow::describe()
{
    QString text = name();
    if (m_unread > 0)
        text += QStringLiteral(", ") + tr("%n unread", nullptr, int(m_unread));
    setAccessibleName(text);
    setAccessibleDescription(m_active ? tr("Open conversation") : tr("Direct message"));
}

QSize ConversationRow::sizeHint() const
{
    return {200, kAvatar + 2 * kPadY};
}

void ConversationRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRowBackground(painter, m_active);
    int right = width() - kPadX;
    // The badge only shows with unread messages, and the name's right edge stops kGap before the
    // badge: a 30-point capsule ending at 232 leaves the name ending at 195.
    if (m_unread > 0)
        right = SidebarPainting::capsule(painter, badgeText(), right, height(), 5, Theme::red())
                    .left() -
                kGap;
    const QFont font = ThemeStyle::font(13);
    painter.setFont(font);
    painter.setPen(m_active ? SidebarPainting::selectedText() : Theme::text());
    // The name starts after the avatar: 8 + 22 + 7 = 37 points from the left.
    const int x = kPadX + kAvatar + kGap;
    const QRect nameRect(x, 0, std::max(0, right - x), height());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(name(), Qt::ElideRight, nameRect.width()));
}
