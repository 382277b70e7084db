#pragma once

#include "ui/LoginView.h"
#include "ui/MainView.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class AuthStore;
class ProgressView;
class QStackedLayout;

// The window's content: the progress indicator while the saved session is
// restored, the sign-in screen while there is no session, the signed-in
// layout while there is one. Starts the restore when it first appears.
class RootView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)

public:
    enum class Phase { Restoring, SignedOut, SignedIn };
    Q_ENUM(Phase)

    explicit RootView(AuthStore *auth, QWidget *parent = nullptr);

    Phase phase() const { return m_phase; }
    QWidget *currentScreen() const;
    ProgressView *progressView() const { return m_progress; }
    LoginView *loginView() const { return m_login; }
    MainView *mainView() const { return m_main; }

    // Whether the first appearance starts the restore (tests drive it themselves).
    void setRestoresOnAppear(bool restores) { m_restoresOnAppear = restores; }

signals:
    void phaseChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startRestore();
    QCoro::Task<> startUp();
    void sync();

    AuthStore *m_auth;
    QStackedLayout *m_stack;
    ProgressView *m_progress;
    QPointer<LoginView> m_login;
    QPointer<MainView> m_main;
    Phase m_phase = Phase::Restoring;
    bool m_appeared = false;
    bool m_restoresOnAppear = true;
    bool m_restoreStarted = false;
};
