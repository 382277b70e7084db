#pragma once

#include "core/InviteLink.h"
#include "ui/LoginView.h"
#include "ui/MainView.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class AuthStore;
class FallbackNotice;
class ProgressView;
class QMessageBox;
class QStackedLayout;

// The window's content: the progress indicator while the saved session is
// restored, the sign-in screen while there is no session, the signed-in
// layout while there is one. Starts the restore when it first appears.
// Above them, while the session is kept outside the credential store, a
// notice says so.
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
    FallbackNotice *fallbackNotice() const { return m_fallbackNotice; }

    // Opens an invite link: once signed in to the link's server, the join
    // sheet filled in with its code. Signed out, the sign-in screen gets the
    // link's server and the sheet follows the sign-in; signed in elsewhere,
    // the user is asked before signing out to switch. A link that is not
    // valid gets an alert saying why.
    void openInviteLink(const QString &text);
    // The link waiting for a sign-in, if any.
    const std::optional<InviteLink> &pendingInvite() const { return m_pendingInvite; }
    // The link alert (what is wrong, or the question to switch) while shown.
    QMessageBox *linkAlert() const { return m_linkAlert; }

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
    void followPendingInvite();
    void showLinkAlert(QMessageBox *alert);
    void askToSwitchServer(const InviteLink &link, const QString &current);
    QCoro::Task<> switchServer();

    AuthStore *m_auth;
    QStackedLayout *m_stack;
    ProgressView *m_progress;
    FallbackNotice *m_fallbackNotice;
    QPointer<LoginView> m_login;
    QPointer<MainView> m_main;
    Phase m_phase = Phase::Restoring;
    bool m_appeared = false;
    bool m_restoresOnAppear = true;
    bool m_restoreStarted = false;
    std::optional<InviteLink> m_pendingInvite;
    QPointer<QMessageBox> m_linkAlert;
};
