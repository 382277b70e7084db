/*
 * Draws one sidebar channel row and keeps cached copies of its selection, unread, mention and
 * voice counts in step with AppState. The constructor makes a click select the channel and, for
 * owners and admins, adds a trailing menu button. refresh reads the state again and rebuilds the
 * accessible text and repaints only when something changed. paintEvent places the icon from the
 * left and the menu room, badge and voice count from the right, and the name gets the space left
 * between them.
 */
#include "ui/sidebar/ChannelRow.h"

#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ConfirmDelete.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/sidebar/SidebarMenu.h"
#include "ui/sidebar/SidebarPainting.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace {

// Sizes in points: the 12-point icon is centred in a 14-point slot, so it sits (14 - 12) / 2 = 1
// point in from the slot's left edge.
constexpr int kPadX = 10;
constexpr int kPadY = 4;
constexpr int kGap = 6;
constexpr int kIconSlot = 14;
constexpr int kIconSide = 12;
constexpr int kMenuWidth = 22;
constexpr int kMenuPadRight = 4;

// Only the selected row uses DemiBold; sizeHint measures the Normal weight, so selecting a row
// never changes its height.
QFont nameFont(bool selected)
{
    return ThemeStyle::font(13, selected ? QFont::DemiBold : QFont::Normal);
}

} // namespace

ChannelRow::ChannelRow(AppState &state, const Channel &channel,
                       Binding<std::optional<Channel>> accessChannel, QWidget *parent)
    : RowButton(parent), m_state(state), m_channel(channel),
      m_accessChannel(std::move(accessChannel))
{
    setObjectName(QStringLiteral("channelRow"));
    connect(this, &QAbstractButton::clicked, this, [this] { m_state.selectChannel(m_channel); });
    // The role is checked once here, so the button exists only if the user was owner or admin when
    // the row was built; contextMenuEvent checks the role again on every open.
    if (m_state.isOwnerOrAdmin()) {
        m_menuButton =
            SidebarMenu::button(QStringLiteral("ellipsis"), tr("Channel options"), nullptr, this);
        m_menuButton->setObjectName(QStringLiteral("channelMenuButton"));
        m_menuButton->setMenu(buildMenu(m_menuButton));
        // The row's context-menu key reaches the same items from the keyboard,
        // so the button stays out of the Tab chain.
        m_menuButton->setFocusPolicy(Qt::NoFocus);
    }
    // The first refresh always gets past its early return because the accessible name is still
    // empty, even when every count matches the zero defaults.
    refresh();
}

// Mentions win over unread, and both are capped at 99: mentions 120 with unread 5 gives "@99",
// unread 150 with no mentions gives "99", and zero or negative counts give an empty string.
QString ChannelRow::badgeFor(qint64 unread, qint64 mentions)
{
    if (mentions >= 1)
        return QStringLiteral("@") + QString::number(std::min<qint64>(mentions, 99));
    if (unread >= 1)
        return QString::number(std::min<qint64>(unread, 99));
    return QString();
}

QString ChannelRow::symbolName() const
{
    // Any type other than "voice" gets the "number" symbol; a voice channel switches to the filled
    // speaker while at least one user is in voice.
    if (m_channel.type == QLatin1String("voice"))
        return m_voice == 0 ? QStringLiteral("speaker.wave.2")
                            : QStringLiteral("speaker.wave.2.fill");
    return QStringLiteral("number");
}

void ChannelRow::refresh()
{
    const std::optional<Channel> &current = m_state.currentChannel();
    // A channel is never shown as selected while a DM is active, even if it is still the current
    // channel.
    const bool selected = current && current->id == m_channel.id && !m_state.isDmActive();
    const qint64 unread = m_state.unread().value(m_channel.id, 0);
    const qint64 mentions = m_state.mentionUnread().value(m_channel.id, 0);
    // A channel with no entry in voiceUsers gets an empty list, so its count is 0.
    const int voice = int(m_state.voiceUsers().value(m_channel.id).size());
    if (selected == m_selected && unread == m_unread && mentions == m_mentions &&
        voice == m_voice && !accessibleName().isEmpty())
        return;
    m_selected = selected;
    m_unread = unread;
    m_mentions = mentions;
    m_voice = voice;
    describe();
    update();
}

// Builds text such as "lobby, voice channel, 2 in voice, 5 unread"; a mention count replaces the
// unread count, so mentions 2 with unread 5 gives "general, 2 mentions".
void ChannelRow::describe()
{
    QStringList parts{RemoteText::line(m_channel.name)};
    if (m_channel.type == QLatin1String("voice")) {
        parts << tr("voice channel");
        if (m_voice > 0)
            parts << tr("%n in voice", nullptr, m_voice);
    }
    if (m_mentions > 0)
        parts << (m_mentions == 1 ? tr("1 mention") : tr("%1 mentions").arg(m_mentions));
    else if (m_unread > 0)
        parts << tr("%n unread", nullptr, int(m_unread));
    setAccessibleName(parts.join(QStringLiteral(", ")));
    setAccessibleDescription(m_selected ? tr("Current channel") : QString());
}

QSize ChannelRow::sizeHint() const
{
    const QFontMetrics metrics(nameFont(false));
    // The width of 200 is nominal, because RowButton lets rows stretch horizontally; the height is
    // the font height plus 4 points above and below.
    return {200, metrics.height() + 2 * kPadY};
}

void ChannelRow::resizeEvent(QResizeEvent *event)
{
    RowButton::resizeEvent(event);
    if (m_menuButton)
        m_menuButton->setGeometry(width() - kMenuPadRight - kMenuWidth, 0, kMenuWidth, height());
}

void ChannelRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRowBackground(painter, m_selected);

    int x = kPadX;
    const QColor iconColour = m_selected ? Theme::text() : Theme::dim();
    const qreal dpr = devicePixelRatioF();
    painter.drawPixmap(x + (kIconSlot - kIconSide) / 2, (height() - kIconSide) / 2,
                       Icons::pixmap(symbolName(), iconColour, kIconSide, dpr));
    x += kIconSlot + kGap;

    // Trailing items, right to left: room for the menu, the badge, the voice count.
    int right = width() - kPadX;
    if (m_menuButton)
        right = width() - kMenuPadRight - kMenuWidth - 2;
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        // The capsule is drawn ending at right, and the next trailing item starts kGap to the left
        // of it.
        const QRect capsule =
            SidebarPainting::capsule(painter, badge, right, height(), 4, Theme::red());
        right = capsule.left() - kGap;
    }
    if (m_voice >= 1) {
        const QFont countFont = ThemeStyle::font(10, QFont::Bold);
        const QString count = QString::number(m_voice);
        const int w = QFontMetrics(countFont).horizontalAdvance(count);
        painter.setFont(countFont);
        painter.setPen(Theme::green());
        painter.drawText(QRect(right - w, 0, w, height()), Qt::AlignCenter, count);
        right -= w + kGap;
    }

    const QFont font = nameFont(m_selected);
    painter.setFont(font);
    painter.setPen(m_selected ? SidebarPainting::selectedText() : Theme::text());
    // Width is clamped at 0, so when the trailing items overrun the icon the name is elided to
    // nothing instead of getting a negative rectangle.
    const QRect nameRect(x, 0, std::max(0, right - x), height());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(RemoteText::line(m_channel.name), Qt::ElideRight,
                                                   nameRect.width()));
}

QMenu *ChannelRow::buildMenu(QWidget *parent)
{
    auto *menu = new SidebarMenu(parent);
    menu->setAccessibleName(tr("Channel options"));
    menu->addAction(tr("Manage access"), this,
                    [this] { m_accessChannel.set(std::optional<Channel>(m_channel)); });
    menu->addSeparator();
    // The confirm callback captures the state pointer and a copy of the channel instead of this,
    // so the deletion does not go through the row.
    QAction *remove = menu->addAction(tr("Delete channel"), this, [this] {
        ConfirmDelete::ask(
            this, ConfirmDelete::channel(m_channel), &m_state,
            [state = &m_state, channel = m_channel] { state->deleteChannel(channel); });
    });
    SidebarMenu::markDestructive(remove);
    return menu;
}

void ChannelRow::contextMenuEvent(QContextMenuEvent *event)
{
    // No menu is built for other roles, so the event is swallowed without one.
    if (!m_state.isOwnerOrAdmin())
        return;
    QMenu *menu = buildMenu(this);
    // A new menu is built on each open, and this attribute makes Qt delete it once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
