#pragma once

#include "core/Wire.h"

#include <QDialog>

class AppState;
class QPushButton;

// A member's card: avatar, name, role, user name and status, and, for anyone
// but the signed-in user, "Send Message", which opens (or creates) the direct
// conversation and closes the card at once.
class MemberSheet : public QDialog {
    Q_OBJECT

public:
    MemberSheet(AppState &state, Member member, QWidget *parent = nullptr);

    const Member &member() const { return m_member; }
    // displayName when present and not empty, otherwise username.
    static QString shownName(const Member &member);
    // "Owner", "Admin", "Member", … from the role's wire value.
    static QString roleTitle(const QString &role);

    // Absent for the signed-in user's own card.
    QPushButton *sendMessageButton() const { return m_send; }
    QPushButton *closeButton() const { return m_close; }

private:
    void sendMessage();

    AppState &m_state;
    Member m_member;
    QPushButton *m_send = nullptr;
    QPushButton *m_close;
};
