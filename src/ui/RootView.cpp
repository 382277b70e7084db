#include "ui/RootView.h"

#include "app/WindowSupport.h"
#include "core/AuthStore.h"
#include "ui/AlertStyle.h"
#include "ui/FallbackNotice.h"
#include "ui/LoginView.h"
#include "ui/MainView.h"
#include "ui/ProgressView.h"

#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kBringForwardDelayMs = 250;
constexpr int kLatestRestoreStartMs = 500;
} // namespace

RootView::RootView(AuthStore *auth, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_stack(new QStackedLayout), m_progress(new ProgressView),
      m_fallbackNotice(new FallbackNotice(auth->keychain()))
{
    setObjectName(QStringLiteral("rootView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_fallbackNotice);
    column->addLayout(m_stack, 1);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_progress);
    connect(m_auth, &AuthStore::isRestoringChanged, this, &RootView::sync);
    connect(m_auth, &AuthStore::sessionChanged, this, &RootView::sync);
    sync();
}

QWidget *RootView::currentScreen() const
{
    return m_stack->currentWidget();
}

void RootView::sync()
{
    Phase next = Phase::SignedOut;
    if (m_auth->isRestoring())
        next = Phase::Restoring;
    else if (m_auth->session())
        next = Phase::SignedIn;

    // A session that is merely updated (renewed tokens, a new status) keeps
    // the same signed-in layout; only its appearance or loss swaps screens.
    QWidget *screen = m_progress;
    if (next == Phase::SignedIn) {
        if (!m_main) {
            m_main = new MainView(m_auth);
            m_stack->addWidget(m_main);
        }
        screen = m_main;
    } else if (next == Phase::SignedOut) {
        if (!m_login) {
            m_login = new LoginView(m_auth);
            m_stack->addWidget(m_login);
        }
        screen = m_login;
    }
    if (m_stack->currentWidget() != screen) {
        m_stack->setCurrentWidget(screen);
        if (screen == m_login)
            m_login->setFocus();
    }
    // Screens that are gone start fresh the next time: the sign-in screen
    // with its initial fields, the signed-in layout with a new state.
    if (next != Phase::SignedIn && m_main) {
        m_stack->removeWidget(m_main);
        m_main->deleteLater();
        m_main = nullptr;
    }
    if (next != Phase::SignedOut && m_login) {
        m_stack->removeWidget(m_login);
        m_login->deleteLater();
        m_login = nullptr;
    }
    if (next != m_phase) {
        m_phase = next;
        emit phaseChanged();
        // After the new screen has settled in.
        if (m_pendingInvite)
            QTimer::singleShot(0, this, &RootView::followPendingInvite);
    }
}

// ---- invite links -----------------------------------------------------------------

void RootView::openInviteLink(const QString &text)
{
    auto link = InviteLink::parse(text);
    if (!link) {
        auto *alert = new QMessageBox(this);
        alert->setObjectName(QStringLiteral("inviteLinkAlert"));
        AlertStyle::setTitleAndMessage(alert, tr("Invite link"), link.error());
        QPushButton *ok = alert->addButton(tr("OK"), QMessageBox::RejectRole);
        ok->setObjectName(QStringLiteral("inviteLinkOk"));
        alert->setDefaultButton(ok);
        alert->setEscapeButton(ok);
        showLinkAlert(alert);
        return;
    }
    m_pendingInvite = std::move(link).value();
    followPendingInvite();
}

void RootView::followPendingInvite()
{
    if (!m_pendingInvite)
        return;
    const InviteLink link = *m_pendingInvite;
    switch (m_phase) {
    case Phase::Restoring:
        return; // followed once the restore has decided
    case Phase::SignedOut:
        // The sheet follows the sign-in; the link names where to sign in.
        if (m_login && !link.server.isEmpty() && !m_login->isBusy())
            m_login->serverField()->setText(link.server);
        return;
    case Phase::SignedIn:
        break;
    }
    if (!m_main || !m_auth->session())
        return;
    const QString current = m_auth->session()->serverURL;
    if (!link.server.isEmpty() && !InviteLink::sameServer(link.server, current)) {
        askToSwitchServer(link, current);
        return;
    }
    m_pendingInvite.reset();
    m_main->openJoinWorkspace(link.code);
}

void RootView::askToSwitchServer(const InviteLink &link, const QString &current)
{
    auto *alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("switchServerAlert"));
    AlertStyle::setTitleAndMessage(
        alert, tr("Switch servers?"),
        tr("This invite is for the server %1, but you are signed in to %2. Sign out and sign in "
           "to %1 to join?")
            .arg(link.server, current));
    QPushButton *switchButton =
        alert->addButton(tr("Sign Out and Switch"), QMessageBox::AcceptRole);
    switchButton->setObjectName(QStringLiteral("switchServer"));
    QPushButton *stay = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    stay->setObjectName(QStringLiteral("switchServerCancel"));
    alert->setDefaultButton(stay);
    alert->setEscapeButton(stay);
    connect(alert, &QMessageBox::buttonClicked, this, [this, switchButton](QAbstractButton *b) {
        if (b == switchButton)
            switchServer();
        else
            m_pendingInvite.reset();
    });
    showLinkAlert(alert);
}

void RootView::showLinkAlert(QMessageBox *alert)
{
    // One link question at a time: a newer link replaces the older one's.
    if (m_linkAlert)
        m_linkAlert->close();
    m_linkAlert = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    AlertStyle::apply(alert);
    alert->open();
}

QCoro::Task<> RootView::switchServer()
{
    QPointer<AuthStore> auth(m_auth);
    // The sign-in screen that follows gets the link's server (sync()).
    if (auth)
        co_await auth->logout();
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    QTimer::singleShot(kBringForwardDelayMs, this, [] { WindowSupport::bringForward(); });
    if (m_restoresOnAppear) {
        // The restore (credential store, network) starts once the window has
        // been painted, so it never competes with getting the window up; the
        // timer covers a window that is not painted (minimised, covered).
        m_progress->installEventFilter(this);
        QTimer::singleShot(kLatestRestoreStartMs, this, &RootView::startRestore);
    }
}

bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_progress && event->type() == QEvent::Paint) {
        m_progress->removeEventFilter(this);
        QTimer::singleShot(0, this, &RootView::startRestore);
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::startRestore()
{
    if (m_restoreStarted)
        return;
    m_restoreStarted = true;
    m_progress->removeEventFilter(this);
    startUp();
}

QCoro::Task<> RootView::startUp()
{
    QPointer<AuthStore> auth(m_auth);
    if (auth)
        co_await auth->restore();
}
