#pragma once

#include "core/Wire.h"

#include <QDialog>
#include <QSet>

#include <QCoro/QCoroTask>

class AppState;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// Restricts one channel to chosen groups and members. Nothing can be saved
// until the channel's current list has loaded: saving an unloaded (empty)
// list would open the channel to everyone. Principals of kinds this sheet
// does not show are sent back unchanged. A refused save keeps the sheet open.
class ChannelAccessSheet : public QDialog {
    Q_OBJECT

public:
    ChannelAccessSheet(AppState &state, Channel channel, QWidget *parent = nullptr);

    const Channel &channel() const { return m_channel; }
    bool isLoaded() const { return m_loaded; }
    bool loadFailed() const { return m_loadFailed; }
    const QSet<QString> &selectedGroups() const { return m_selectedGroups; }
    const QSet<QString> &selectedUsers() const { return m_selectedUsers; }
    // What "Save" sends: groups, then members, then the kinds not shown here.
    QList<AccessPrincipal> principals() const;

    QCheckBox *groupBox(const QString &groupId) const;
    QCheckBox *userBox(const QString &userId) const;
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // "1 member", "3 members"
    static QString memberCountText(qint64 count);

signals:
    // The access list has loaded (or failed to).
    void loadFinished();

private:
    QCoro::Task<> load();
    QCoro::Task<> save();
    void applyLoaded(const QList<AccessPrincipal> &principals);
    void updateSave();
    QCheckBox *addBox(QBoxLayout *layout, const QString &text, const QString &id,
                      QSet<QString> &set);
    void addGroupRows();

    AppState &m_state;
    Channel m_channel;
    QList<Group> m_groups;
    QList<Member> m_members;
    // Ids in the order they were loaded or ticked, so the list keeps its order.
    QSet<QString> m_selectedGroups;
    QSet<QString> m_selectedUsers;
    QList<AccessPrincipal> m_loadedPrincipals;
    QList<AccessPrincipal> m_otherKinds;
    QHash<QString, QCheckBox *> m_groupBoxes;
    QHash<QString, QCheckBox *> m_userBoxes;
    QVBoxLayout *m_groupRows;
    QLabel *m_status;
    QPushButton *m_cancel;
    QPushButton *m_save;
    bool m_loaded = false;
    bool m_loadFailed = false;
    bool m_saving = false;
};
