/*
 * Builds the list of people in a channel's voice room and shows them as rows that screen readers
 * and the keyboard can reach. voiceParticipants takes the live room's list when this client is
 * connected to that channel, and otherwise the server's record of who is there, sorted by name.
 * VoiceParticipantList refreshes on any voice or state signal that can change that list. On each
 * refresh it reuses its rows by position and hands each row its participant. The row then updates
 * its avatar, accessible name and tooltip, and paints the speaking ring, the mute icon and the
 * elided name.
 */
#include "ui/voice/VoiceParticipants.h"

#include "app/AvatarView.h"
#include "state/AppState.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "voice/VoiceService.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Row padding. Row height is the avatar plus the ring and its gap on both sides plus kPadY on both
// sides: for a 24 px avatar, 24 + 6 + 6 = 36.
constexpr int kPadX = 6;
constexpr int kPadY = 3;
constexpr int kRing = 2;    // the speaking ring's width
constexpr int kRingGap = 1; // between the ring and the picture
constexpr int kGap = 7;
constexpr int kMuteIcon = 12;

// Gives the rows and the list their roles for assistive technology.
QAccessibleInterface *accessibleFor(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("VoiceParticipantRow"))
        return new QAccessibleWidget(widget, QAccessible::ListItem);
    if (className == QLatin1String("VoiceParticipantList"))
        return new QAccessibleWidget(widget, QAccessible::List);
    return nullptr;
}

void installAccessibleRoles()
{
    // A static local is initialised only once, so the factory is installed a single time however
    // many rows and lists are created.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    Q_UNUSED(installed);
}

// Linear scan of the current server's members. It returns null when there is no server or no
// match. The pointer refers into the member list, so it is only used within the caller's own call.
const Member *memberById(const AppState &state, const QString &id)
{
    if (!state.currentServer())
        return nullptr;
    for (const Member &member : state.currentServer()->members)
        if (member.userId == id)
            return &member;
    return nullptr;
}

QUrl avatarOf(const AppState &state, const Member *member)
{
    // No member, or no resolvable URL, gives an empty URL, which the row shows as an initial on a
    // coloured disc.
    return member ? state.avatarURL(member->avatarUrl).value_or(QUrl()) : QUrl();
}

} // namespace

QList<VoiceParticipant> voiceParticipants(const AppState &state, const QString &channelId)
{
    QList<VoiceParticipant> out;
    const VoiceService &voice = state.voice();
    const std::optional<Channel> &active = state.activeVoiceChannel();
    // The live list is used only when connected and the active channel is this one. It is returned
    // in the service's order, because the sort below is skipped.
    if (voice.isConnected() && active && active->id == channelId) {
        for (const VoicePerson &person : voice.people()) {
            VoiceParticipant p;
            p.id = person.id;
            p.name = person.name;
            p.avatar = avatarOf(state, memberById(state, person.id));
            p.isLocal = person.isLocal;
            p.isSpeaking = person.isSpeaking;
            p.isMuted = person.isMuted;
            out.append(p);
        }
        return out;
    }
    // Server-side fallback. These entries keep isLocal, isSpeaking and isMuted false, since the
    // server record carries none of them.
    for (const QString &id : state.voiceUsers().value(channelId)) {
        const Member *member = memberById(state, id);
        VoiceParticipant p;
        p.id = id;
        if (member)
            p.name = member->displayName && !member->displayName->isEmpty() ? *member->displayName
                                                                            : member->username;
        else
            p.name = QObject::tr("Someone");
        p.avatar = avatarOf(state, member);
        out.append(p);
    }
    // Case-insensitive by name. std::sort is not stable, so two people with the same name may swap
    // places between refreshes.
    std::sort(out.begin(), out.end(), [](const VoiceParticipant &a, const VoiceParticipant &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

// ---- one row ----

VoiceParticipantRow::VoiceParticipantRow(int avatarSize, QWidget *parent)
    : QWidget(parent), m_avatarSize(avatarSize),
      m_avatar(new AvatarView(QUrl(), {}, avatarSize, this))
{
    installAccessibleRoles();
    setObjectName(QStringLiteral("voiceParticipantRow"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Clicks pass through the avatar to the row, so clicking a row gives the row focus.
    m_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The avatar is inset by ring plus gap, so the ring is drawn inside the padding. With kPadX 6
    // and an inset of 3, the avatar sits at (9, 6).
    const int inset = kRing + kRingGap;
    m_avatar->setGeometry(kPadX + inset, kPadY + inset, avatarSize, avatarSize);
}

QString VoiceParticipantRow::describe(const VoiceParticipant &participant)
{
    QStringList parts{participant.isLocal ? tr("%1 (you)").arg(participant.name)
                                          : participant.name};
    if (participant.isSpeaking)
        parts << tr("speaking");
    if (participant.isMuted)
        parts << tr("muted");
    return parts.join(QStringLiteral(", "));
}

void VoiceParticipantRow::setParticipant(const VoiceParticipant &participant)
{
    // Skips only when the data is unchanged and a name is already set. The first call on a fresh
    // row therefore still sets the accessible name, even for a default participant.
    if (participant == m_participant && !accessibleName().isEmpty())
        return;
    m_participant = participant;
    m_avatar->setName(participant.name);
    m_avatar->setUrl(participant.avatar);
    const QString description = describe(participant);
    // NameChanged is sent only when the text really differs, so assistive technology does not
    // repeat unchanged names.
    if (description != accessibleName()) {
        setAccessibleName(description);
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    setToolTip(description);
    update();
}

QSize VoiceParticipantRow::sizeHint() const
{
    // For a 24 px avatar the height is 24 + 2·3 + 2·3 = 36. The width of 160 is only a hint, since
    // rows expand horizontally.
    return {160, m_avatarSize + 2 * (kRing + kRingGap) + 2 * kPadY};
}

void VoiceParticipantRow::keyPressEvent(QKeyEvent *event)
{
    // Down moves to the next widget in the focus chain and Up to the previous one. At either end
    // of the list, focus leaves it for whatever comes next in that chain.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    QWidget::keyPressEvent(event);
}

void VoiceParticipantRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 px pen, so the whole focus outline stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    const QRectF avatar = QRectF(m_avatar->geometry());
    if (m_participant.isSpeaking) {
        painter.setPen(QPen(Theme::green(), kRing));
        painter.setBrush(Qt::NoBrush);
        // Pen centred 2 px outside the avatar (gap 1 plus half the 2 px ring), so the stroke
        // covers 1 to 3 px outside the picture, exactly the inset left for it.
        const qreal out = kRingGap + kRing / 2.0;
        painter.drawEllipse(avatar.adjusted(-out, -out, out, out));
    }

    int right = width() - kPadX;
    if (m_participant.isMuted) {
        // The icon is vertically centred at the right edge. For a width of 200, right is 194, the
        // icon spans 182 to 194, and right becomes 175 so the name stops before the icon.
        const int y = (height() - kMuteIcon) / 2;
        painter.drawPixmap(right - kMuteIcon, y,
                           Icons::pixmap(QStringLiteral("mic.slash.fill"), Theme::red(), kMuteIcon,
                                         devicePixelRatioF()));
        right -= kMuteIcon + kGap;
    }
    // The name starts past the ring's outer edge plus kGap.
    const int x = int(avatar.right()) + kRing + kRingGap + kGap;
    // Larger avatars get a 13 pt font and smaller ones 12 pt. Speaking people are drawn demi-bold.
    const QFont font = ThemeStyle::font(m_avatarSize >= 24 ? 13 : 12,
                                        m_participant.isSpeaking ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(Theme::text());
    const QString name =
        m_participant.isLocal ? tr("%1 (you)").arg(m_participant.name) : m_participant.name;
    // Clamped so a very narrow row gives a zero-width rectangle rather than a negative one. The
    // name is elided with an ellipsis to fit.
    const QRect nameRect(x, 0, std::max(0, right - x), height());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(name, Qt::ElideRight, nameRect.width()));
}

// ---- the list ----

VoiceParticipantList::VoiceParticipantList(AppState &state, QString channelId, int avatarSize,
                                           QWidget *parent)
    : QWidget(parent), m_state(state), m_channelId(std::move(channelId)), m_avatarSize(avatarSize)
{
    installAccessibleRoles();
    setObjectName(QStringLiteral("voiceParticipantList"));
    setAccessibleName(tr("People in the voice channel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    VoiceService &voice = m_state.voice();
    // Every one of these signals triggers a full refresh that reads the whole list again.
    for (auto signal : {&VoiceService::peopleChanged, &VoiceService::isConnectedChanged})
        connect(&voice, signal, this, &VoiceParticipantList::refresh);
    for (auto signal : {&AppState::voiceUsersChanged, &AppState::activeVoiceChannelChanged,
                        &AppState::currentServerChanged})
        connect(&m_state, signal, this, &VoiceParticipantList::refresh);
    refresh();
}

void VoiceParticipantList::refresh()
{
    const QList<VoiceParticipant> people = voiceParticipants(m_state, m_channelId);
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    // Rows are reused in place, so that keyboard focus stays on its row.
    const qsizetype before = m_rows.size();
    // Rows are matched by position, not by id. When someone in the middle leaves, each later row
    // takes the next person's data and the last row is deleted.
    while (m_rows.size() > people.size()) {
        VoiceParticipantRow *row = m_rows.takeLast();
        layout->removeWidget(row);
        delete row;
    }
    while (m_rows.size() < people.size()) {
        auto *row = new VoiceParticipantRow(m_avatarSize, this);
        layout->addWidget(row);
        m_rows.append(row);
    }
    const bool countChanged = before != people.size();
    for (qsizetype i = 0; i < people.size(); ++i)
        m_rows[i]->setParticipant(people[i]);
    // Hidden when the room is empty, so it takes no space.
    setVisible(!people.isEmpty());
    // Emitted only when the number of rows changes. Someone starting to speak, or one person
    // replacing another, does not emit it.
    if (countChanged)
        emit changed();
}
