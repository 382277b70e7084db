#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AppState;
class AvatarView;
class AuthStore;
class QLabel;
class QPushButton;
class UpdateChecker;

// The signed-in layout. Lives exactly as long as the session and owns the
// session's application state and update checker. When it appears it
// bootstraps the state, then checks for updates. This first form shows who
// is signed in, the current workspace with its channels, and a sign-out button.
class MainView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loaded)

public:
    explicit MainView(AuthStore *auth, QWidget *parent = nullptr);
    ~MainView() override;

    AppState *state() const { return m_state; }
    UpdateChecker *updates() const { return m_updates; }
    // True once the state's bootstrap has finished.
    bool isLoaded() const { return m_loaded; }
    QString workspaceName() const;
    QStringList channelNames() const;
    QPushButton *signOutButton() const { return m_signOut; }

signals:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> start();
    QCoro::Task<> signOut();
    void refreshUser();
    void refreshWorkspace();
    void applyTheme();

    AuthStore *m_auth;
    AppState *m_state;
    UpdateChecker *m_updates;
    bool m_started = false;
    bool m_loaded = false;
    AvatarView *m_avatar = nullptr;
    QLabel *m_user;
    QLabel *m_workspace;
    QLabel *m_channelList;
    QLabel *m_error;
    QPushButton *m_signOut;
};
