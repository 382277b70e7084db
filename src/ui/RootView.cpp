#include "ui/RootView.h"

#include "app/WindowSupport.h"
#include "core/AuthStore.h"
#include "ui/LoginView.h"
#include "ui/MainView.h"
#include "ui/ProgressView.h"

#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace {
constexpr int kBringForwardDelayMs = 250;
}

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
        // After this event, so the window is on screen before any work starts.
        QTimer::singleShot(0, this, [this] { startUp(); });
    }
}

QCoro::Task<> RootView::startUp()
{
    QPointer<AuthStore> auth(m_auth);
    if (auth)
        co_await auth->restore();
}
