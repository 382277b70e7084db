#include "ui/RootView.h"

#include "app/WindowSupport.h"
#include "core/AuthStore.h"
#include "ui/LoginView.h"
#include "ui/MainView.h"
#include "ui/ProgressView.h"

#include <QEvent>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace {
constexpr int kBringForwardDelayMs = 250;
constexpr int kLatestRestoreStartMs = 500;
} // namespace

RootView::RootView(AuthStore *auth, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_stack(new QStackedLayout(this)), m_progress(new ProgressView)
{
    setObjectName(QStringLiteral("rootView"));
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
    }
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
