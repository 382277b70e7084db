#pragma once

#include "core/Wire.h"
#include "ui/Binding.h"
#include "ui/sidebar/RowButton.h"

#include <optional>

class AppState;
class AvatarView;

// One member in the member list: avatar with a status dot and the name;
// pressing it opens the member card.
class MemberRow : public RowButton {
    Q_OBJECT

public:
    MemberRow(AppState &state, const Member &member, Binding<std::optional<Member>> selectedMember,
              QWidget *parent = nullptr);

    const Member &member() const { return m_member; }
    QColor statusColor() const { return statusColor(m_member.status); }
    // The name shown: the display name unless absent or empty, else the user name.
    QString name() const;
    // Dimmed only while the status is exactly "offline".
    bool isDimmed() const { return m_member.status == QLatin1String("offline"); }
    AvatarView *avatar() const { return m_avatar; }

    static QColor statusColor(const QString &status);
    // Listed under "ONLINE": the status is exactly "online", "away" or "busy".
    static bool isOnline(const Member &member);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppState &m_state;
    Member m_member;
    Binding<std::optional<Member>> m_selectedMember;
    AvatarView *m_avatar;
};
