/*
 * Shows a member's card as a window-modal dialog built once from a copy of the Member: avatar,
 * name, role, user name and status. The name comes from shownName and the role from roleTitle,
 * both static so other views can use the same rules. A "Send Message" button is added only when
 * the member is not the signed-in user; it asks the state to open the direct conversation and
 * accepts the dialog.
 */
#include "ui/sheets/MemberSheet.h"

#include "app/AvatarView.h"
#include "state/AppState.h"
#include "text/RemoteText.h"
#include "ui/sheets/SheetStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MemberSheet::MemberSheet(AppState &state, Member member, QWidget *parent)
    : QDialog(parent), m_state(state), m_member(std::move(member)),
      m_close(new QPushButton(tr("Close")))
{
    setObjectName(QStringLiteral("memberSheet"));
    setWindowTitle(shownName(m_member));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(300);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignHCenter);

    const QString name = shownName(m_member);
    // An avatar URL the state cannot resolve becomes an empty QUrl, so the view has only the name
    // to draw from.
    auto *avatar = new AvatarView(m_state.avatarURL(m_member.avatarUrl).value_or(QUrl()), name, 64);
    avatar->setObjectName(QStringLiteral("memberAvatar"));
    avatar->setAccessibleName(tr("Avatar of %1").arg(name));
    column->addWidget(avatar, 0, Qt::AlignHCenter);

    auto *title = SheetStyle::label(name, 17, QFont::Bold);
    title->setObjectName(QStringLiteral("memberName"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto *role = SheetStyle::label(roleTitle(m_member.role), 11, QFont::DemiBold);
    role->setObjectName(QStringLiteral("memberRole"));
    role->setAccessibleName(tr("Role: %1").arg(role->text()));
    // roleTitle gives an empty string for an empty role, so the label is hidden rather than left
    // blank.
    role->setVisible(!m_member.role.isEmpty());
    SheetStyle::dim(role);
    column->addWidget(role, 0, Qt::AlignHCenter);

    auto *handle = SheetStyle::dim(SheetStyle::label(
        QStringLiteral("@") + m_member.username + QStringLiteral(" · ") + m_member.status, 12));
    handle->setObjectName(QStringLiteral("memberHandle"));
    handle->setAlignment(Qt::AlignHCenter);
    column->addWidget(handle, 0, Qt::AlignHCenter);

    const std::optional<Session> session = m_state.session();
    // With no session at all the button is still offered; m_send stays null only for one's own
    // card.
    if (!session || session->userId != m_member.userId) {
        m_send = SheetStyle::primary(new QPushButton(tr("Send Message")));
        m_send->setObjectName(QStringLiteral("memberSendMessage"));
        m_send->setDefault(true);
        connect(m_send, &QPushButton::clicked, this, &MemberSheet::sendMessage);
        column->addWidget(m_send, 0, Qt::AlignHCenter);
    }
    m_close->setObjectName(QStringLiteral("memberClose"));
    // Keeps Close from taking Return, which belongs to Send Message when that button is shown.
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(m_close, 0, Qt::AlignHCenter);

    SheetStyle::apply(this);
}

QString MemberSheet::shownName(const Member &member)
{
    // A present but empty display name falls back to the user name, the same as an absent one.
    if (member.displayName && !member.displayName->isEmpty())
        return RemoteText::line(*member.displayName);
    return RemoteText::line(member.username);
}

QString MemberSheet::roleTitle(const QString &role)
{
    if (role.isEmpty())
        return QString();
    // Only the first character is raised: "admin" gives "Admin", and "ADMIN" stays "ADMIN".
    return role.left(1).toUpper() + role.mid(1);
}

void MemberSheet::sendMessage()
{
    // Started, not awaited: the card closes at once and the conversation opens behind it.
    m_state.openDm(m_member.userId);
    accept();
}
