#pragma once

#include "core/Wire.h"
#include "ui/Binding.h"
#include "ui/ChannelFormRequest.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class AppState;
class AuthStore;
class QAbstractButton;
class QDialog;
class QHBoxLayout;
class SheetPresenter;
class SidebarView;
class UpdateChecker;
class WorkspaceRail;

// The signed-in layout: workspace rail, sidebar, chat and (while a thread is
// open) thread columns. Lives exactly as long as the session and owns the
// session's application state and update checker. When it appears it
// bootstraps the state, then checks for updates. It presents every sheet and
// alert of the signed-in window; the columns ask for them by setting the
// request fields below.
class MainView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loaded)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(
        bool showWorkspace READ showWorkspace WRITE setShowWorkspace NOTIFY showWorkspaceChanged)
    Q_PROPERTY(bool showSearch READ showSearch WRITE setShowSearch NOTIFY showSearchChanged)
    Q_PROPERTY(
        bool showChangelog READ showChangelog WRITE setShowChangelog NOTIFY showChangelogChanged)
    Q_PROPERTY(bool showCreateWorkspace READ showCreateWorkspace WRITE setShowCreateWorkspace NOTIFY
                   showCreateWorkspaceChanged)
    Q_PROPERTY(QString createWorkspaceName READ createWorkspaceName WRITE setCreateWorkspaceName
                   NOTIFY createWorkspaceNameChanged)
    Q_PROPERTY(std::optional<ChannelFormRequest> channelForm READ channelForm WRITE setChannelForm
                   NOTIFY channelFormChanged)
    Q_PROPERTY(std::optional<Channel> accessChannel READ accessChannel WRITE setAccessChannel NOTIFY
                   accessChannelChanged)
    Q_PROPERTY(std::optional<Member> selectedMember READ selectedMember WRITE setSelectedMember
                   NOTIFY selectedMemberChanged)
    Q_PROPERTY(bool showQuickSwitcher READ showQuickSwitcher WRITE setShowQuickSwitcher NOTIFY
                   showQuickSwitcherChanged)
    Q_PROPERTY(bool showJoinWorkspace READ showJoinWorkspace WRITE setShowJoinWorkspace NOTIFY
                   showJoinWorkspaceChanged)

public:
    explicit MainView(AuthStore *auth, QWidget *parent = nullptr);
    // Tests give their own update checker (the layout takes it over).
    MainView(AuthStore *auth, UpdateChecker *updates, QWidget *parent = nullptr);
    ~MainView() override;

    AuthStore *auth() const { return m_auth; }
    AppState *state() const { return m_state; }
    UpdateChecker *updates() const { return m_updates; }
    // True once the state's bootstrap has finished.
    bool isLoaded() const { return m_loaded; }
    QString workspaceName() const;
    QStringList channelNames() const;

    WorkspaceRail *rail() const { return m_rail; }
    SidebarView *sidebar() const { return m_sidebar; }
    QWidget *chatColumn() const { return m_chat; }
    QWidget *threadColumn() const { return m_thread; }
    QAbstractButton *signOutButton() const;
    // The alerts while they are shown, otherwise null.
    QInputDialog *createWorkspaceAlert() const { return m_createAlert; }
    QMessageBox *errorAlert() const { return m_errorAlert; }
    // The sheet presented for a request field, while it is shown.
    QDialog *changelogSheet() const;
    QDialog *presentedSheet() const;

    // ---- request fields: set by the columns, cleared when their sheet closes ----
    bool showSettings() const { return m_showSettings; }
    bool showWorkspace() const { return m_showWorkspace; }
    bool showSearch() const { return m_showSearch; }
    bool showChangelog() const { return m_showChangelog; }
    bool showCreateWorkspace() const { return m_showCreateWorkspace; }
    QString createWorkspaceName() const { return m_createWorkspaceName; }
    const std::optional<ChannelFormRequest> &channelForm() const { return m_channelForm; }
    const std::optional<Channel> &accessChannel() const { return m_accessChannel; }
    const std::optional<Member> &selectedMember() const { return m_selectedMember; }
    // Ctrl+K's quick switcher and the rail's "Join with invite code".
    bool showQuickSwitcher() const { return m_showQuickSwitcher; }
    bool showJoinWorkspace() const { return m_showJoinWorkspace; }

    void setShowSettings(bool show);
    void setShowWorkspace(bool show);
    void setShowSearch(bool show);
    void setShowChangelog(bool show);
    void setShowCreateWorkspace(bool show);
    void setCreateWorkspaceName(const QString &name);
    void setChannelForm(std::optional<ChannelFormRequest> request);
    void setAccessChannel(std::optional<Channel> channel);
    void setSelectedMember(std::optional<Member> member);
    void setShowQuickSwitcher(bool show);
    void setShowJoinWorkspace(bool show);
    // The invite-code sheet with `code` filled in (an invite link was opened).
    void openJoinWorkspace(const QString &code);

    // The create alert's "Create": trims spaces and tabs, always clears the
    // field, and creates the workspace unless the name is empty.
    void createWorkspaceFromAlert();
    // The name "Create" sends for a typed text: only spaces and tabs are trimmed.
    static QString trimmedWorkspaceName(const QString &typed);

signals:
    void loaded();
    void showSettingsChanged();
    void showWorkspaceChanged();
    void showSearchChanged();
    void showChangelogChanged();
    void showCreateWorkspaceChanged();
    void createWorkspaceNameChanged();
    void channelFormChanged();
    void accessChannelChanged();
    void selectedMemberChanged();
    void showQuickSwitcherChanged();
    void showJoinWorkspaceChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The chat column (remaining width) and the thread column (320 wide,
    // shown while a thread is open).
    QWidget *createChatColumn();
    QWidget *createThreadColumn();
    // Connects every request field to the sheet that shows it.
    void hookSheets();
    // Presents a sheet while `key` is not empty; see SheetPresenter.
    void presentSheet(void (MainView::*changed)(), std::function<QString()> key,
                      std::function<QDialog *(QWidget *)> make, std::function<void()> clear);
    void syncThreadColumn();
    // Tab goes down the rail, then down the sidebar, then into the chat.
    void orderTabs();
    void syncCreateAlert();
    void syncErrorAlert();
    QCoro::Task<> start();
    QCoro::Task<> createWorkspace(QString name);

    AuthStore *m_auth;
    AppState *m_state;
    UpdateChecker *m_updates;
    bool m_started = false;
    bool m_loaded = false;

    bool m_showSettings = false;
    bool m_showWorkspace = false;
    bool m_showSearch = false;
    bool m_showChangelog = false;
    bool m_showCreateWorkspace = false;
    QString m_createWorkspaceName;
    std::optional<ChannelFormRequest> m_channelForm;
    std::optional<Channel> m_accessChannel;
    std::optional<Member> m_selectedMember;
    bool m_showQuickSwitcher = false;
    bool m_showJoinWorkspace = false;
    QString m_joinCode; // filled into the next invite-code sheet

    QHBoxLayout *m_columns = nullptr;
    WorkspaceRail *m_rail = nullptr;
    SidebarView *m_sidebar = nullptr;
    QWidget *m_chat = nullptr;
    QWidget *m_thread = nullptr;
    SheetPresenter *m_changelog = nullptr;
    QList<SheetPresenter *> m_presenters;
    QPointer<QInputDialog> m_createAlert;
    QPointer<QMessageBox> m_errorAlert;
};
