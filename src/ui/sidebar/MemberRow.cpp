/*
 * Shows one member in the list: an avatar and a status dot as child widgets, with the name painted
 * beside them. The row keeps its own copy of the member and has no refresh, so the dot colour and
 * the accessible text are fixed when the row is built. A click sets the selectedMember binding.
 * The static statusColor and isOnline map status strings for callers outside the row.
 */
#include "ui/sidebar/MemberRow.h"

#include "app/AvatarView.h"
#include "state/AppState.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/MemberSheet.h"

#include <QPainter>

namespace {

constexpr int kPadX = 10;
constexpr int kPadY = 3;
constexpr int kGap = 7;
constexpr int kAvatar = 22;
constexpr int kDot = 7;

// The status dot laid over the avatar's bottom-left corner, above the avatar
// (a sibling painted after it).
class StatusDot : public QWidget {
public:
    // The widget is 9 points square, and the 7-point circle is drawn at (1, 1) inside it.
    StatusDot(QColor colour, QWidget *parent) : QWidget(parent), m_colour(colour)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // One point of room around the dot for its outline.
        setFixedSize(kDot + 2, kDot + 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(m_colour);
        // The one-point outline in the sidebar colour separates the dot from the avatar under it.
        painter.setPen(QPen(Theme::sidebar(), 1));
        painter.drawEllipse(QRectF(1, 1, kDot, kDot));
    }

private:
    QColor m_colour;
};

} // namespace

MemberRow::MemberRow(AppState &state, const Member &member,
                     Binding<std::optional<Member>> selectedMember, QWidget *parent)
    : RowButton(parent), m_state(state), m_member(member),
      m_selectedMember(std::move(selectedMember)),
      m_avatar(
          new AvatarView(state.avatarURL(member.avatarUrl).value_or(QUrl()), name(), kAvatar, this))
{
    setObjectName(QStringLiteral("memberRow"));
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_avatar->setGeometry(kPadX, kPadY, kAvatar, kAvatar);
    auto *dot = new StatusDot(statusColor(), this);
    // Bottom-left corner of the avatar, moved 1 point left and 1 down.
    dot->move(kPadX - 1 - 1, kPadY + kAvatar - kDot + 1 - 1);
    dot->raise();
    setAccessibleName(name());
    setAccessibleDescription(member.status);
    connect(this, &QAbstractButton::clicked, this,
            [this] { m_selectedMember.set(std::optional<Member>(m_member)); });
}

QString MemberRow::name() const
{
    return MemberSheet::shownName(m_member);
}

// Any other string, including "offline" and empty, gets the dim colour.
QColor MemberRow::statusColor(const QString &status)
{
    if (status == QLatin1String("online"))
        return Theme::green();
    if (status == QLatin1String("away"))
        return Theme::yellow();
    if (status == QLatin1String("busy"))
        return Theme::red();
    return Theme::dim();
}

bool MemberRow::isOnline(const Member &member)
{
    return member.status == QLatin1String("online") || member.status == QLatin1String("away") ||
           member.status == QLatin1String("busy");
}

QSize MemberRow::sizeHint() const
{
    return {200, kAvatar + 2 * kPadY};
}

void MemberRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Member rows are never highlighted; only the keyboard focus ring can appear.
    paintRowBackground(painter, false);
    const QFont font = ThemeStyle::font(13);
    painter.setFont(font);
    // Only the exact status "offline" dims the name; an unknown status keeps normal text but gets
    // a dim dot.
    painter.setPen(isDimmed() ? Theme::dim() : Theme::text());
    const int x = kPadX + kAvatar + kGap;
    const QRect nameRect(x, 0, std::max(0, width() - kPadX - x), height());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(name(), Qt::ElideRight, nameRect.width()));
}
