#include "ui/MainView.h"

#include "app/UpdateChecker.h"
#include "core/AuthStore.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

MainView::MainView(AuthStore *auth, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_updates(new UpdateChecker(this)), m_user(new QLabel),
      m_workspace(new QLabel), m_channelList(new QLabel), m_signOut(new QPushButton(tr("Sign out")))
{
    setObjectName(QStringLiteral("mainView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    m_user->setObjectName(QStringLiteral("signedInUser"));
    m_user->setFont(ThemeStyle::font(20, QFont::Bold));
    m_user->setTextFormat(Qt::PlainText);
    m_workspace->setObjectName(QStringLiteral("workspaceName"));
    m_workspace->setFont(ThemeStyle::font(15, QFont::DemiBold));
    m_workspace->setTextFormat(Qt::PlainText);
    m_channelList->setObjectName(QStringLiteral("channelList"));
    m_channelList->setFont(ThemeStyle::font(13));
    m_channelList->setTextFormat(Qt::PlainText);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    column->addWidget(m_user);
    column->addWidget(m_workspace);
    column->addWidget(m_channelList);
    column->addStretch(1);
    column->addWidget(m_signOut, 0, Qt::AlignLeft);

    connect(m_auth, &AuthStore::sessionChanged, this, &MainView::refreshUser);
    connect(m_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    refreshUser();
    ThemeStyle::follow(this, [this] { applyTheme(); });
}

QString MainView::workspaceName() const
{
    return m_workspace->text();
}

void MainView::refreshUser()
{
    const std::optional<Session> &session = m_auth->session();
    if (!session)
        return;
    m_user->setText(session->displayName.value_or(session->username));
}

void MainView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        start();
    } else {
        m_updates->check();
    }
}

QCoro::Task<> MainView::start()
{
    QPointer<MainView> self(this);
    m_workspace->setText(tr("Loading…"));
    const auto servers =
        co_await m_auth->api()->get<QList<Server>>(QStringLiteral("/api/v1/servers"));
    if (!self)
        co_return;
    if (!servers) {
        m_workspace->setText(servers.error().message);
    } else if (servers->isEmpty()) {
        m_workspace->setText(tr("No workspaces yet"));
    } else {
        const Server first = servers->first();
        m_workspace->setText(first.name);
        const auto detail = co_await m_auth->api()->get<ServerDetail>(
            QStringLiteral("/api/v1/servers/") + first.id);
        if (!self)
            co_return;
        if (detail) {
            for (const Channel &channel : detail->channels)
                m_channels.append(channel.name);
            m_channelList->setText(m_channels.join(QStringLiteral("\n")));
        }
    }
    m_loaded = true;
    emit loaded();
    co_await m_updates->check();
}

QCoro::Task<> MainView::signOut()
{
    m_signOut->setEnabled(false);
    co_await m_auth->logout();
}

void MainView::applyTheme()
{
    setStyleSheet(QStringLiteral("QLabel#signedInUser, QLabel#workspaceName { color: %1; }"
                                 "QLabel#channelList { color: %2; }")
                      .arg(ThemeStyle::css(Theme::text()), ThemeStyle::css(Theme::dim())));
    update();
}

void MainView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bg());
}
