#pragma once

#include "core/Wire.h"

#include <QDialog>

#include <QCoro/QCoroTask>

#include <optional>

class AppState;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The workspace's groups: create and delete them on the left, rename the
// selected one and change its members on the right. Membership changes are
// applied to the shown list only once the server has accepted them.
class WorkspaceSettingsView : public QDialog {
    Q_OBJECT

public:
    explicit WorkspaceSettingsView(AppState &state, QWidget *parent = nullptr);

    const std::optional<Group> &selected() const { return m_selected; }
    // Member ids of the selected group as loaded; absent while loading or after a failed load.
    const std::optional<QStringList> &members() const { return m_members; }

    void selectGroup(const Group &group);
    QCoro::Task<> addGroup();
    QCoro::Task<> deleteGroup(Group group);
    QCoro::Task<> addMember(QString userId);
    QCoro::Task<> removeMember(QString userId);
    QCoro::Task<> renameSelected();
    void startRename();
    void cancelRename();

    QLineEdit *newGroupField() const { return m_newGroup; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *doneButton() const { return m_done; }
    // Present while a group is selected.
    QPushButton *renameButton() const { return m_rename; }
    QLineEdit *renameField() const { return m_renameField; }
    QPushButton *renameSaveButton() const { return m_renameSave; }
    QPushButton *groupRow(const QString &groupId) const;
    QPushButton *removeButton(const QString &userId) const;
    QPushButton *addMemberButton(const QString &userId) const;

signals:
    // The selected group's member list has loaded (or failed to).
    void membersLoaded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> changeMembership(QString userId, bool add);
    QCoro::Task<> loadMembers(Group group);
    void rebuildGroups();
    void rebuildDetail();
    void groupsChanged();
    void workspaceMembersChanged();
    // Ids and shown names of the workspace's members, in order.
    QStringList shownMembers() const;
    QWidget *groupRowWidget(const Group &group);
    QString memberName(const QString &userId) const;

    AppState &m_state;
    std::optional<Group> m_selected;
    std::optional<QStringList> m_members;
    bool m_membersFailed = false;
    quint64 m_loadGeneration = 0;
    bool m_renaming = false;
    bool m_busy = false; // a membership or rename request is in flight
    QStringList m_shownMembers;

    QVBoxLayout *m_groupRows;
    QLineEdit *m_newGroup;
    QPushButton *m_add;
    QPushButton *m_done;
    QWidget *m_detail;
    QVBoxLayout *m_detailLayout;
    QPushButton *m_rename = nullptr;
    QLineEdit *m_renameField = nullptr;
    QPushButton *m_renameSave = nullptr;
};
