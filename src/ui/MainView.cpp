#include "ui/MainView.h"

#include "app/AvatarView.h"
#include "app/UpdateChecker.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

MainView::MainView(AuthStore *auth, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_state(new AppState(*auth, {}, this)),
      m_updates(new UpdateChecker(this)), m_avatar(new AvatarView(QUrl(), QString(), 36)),
      m_user(new QLabel), m_workspace(new QLabel), m_channelList(new QLabel), m_error(new QLabel),
      m_signOut(new QPushButton(tr("Sign out")))
{
    setObjectName(QStringLiteral("mainView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    for (QLabel *label : {m_user, m_workspace, m_channelList, m_error})
        label->setTextFormat(Qt::PlainText);
    m_user->setObjectName(QStringLiteral("signedInUser"));
    m_user->setFont(ThemeStyle::font(20, QFont::Bold));
    m_workspace->setObjectName(QStringLiteral("workspaceName"));
    m_workspace->setFont(ThemeStyle::font(15, QFont::DemiBold));
    m_channelList->setObjectName(QStringLiteral("channelList"));
    m_channelList->setFont(ThemeStyle::font(13));
    m_error->setObjectName(QStringLiteral("stateError"));
    m_error->setFont(ThemeStyle::font(12));
    m_error->setWordWrap(true);
    m_error->hide();
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    auto *userRow = new QHBoxLayout;
    userRow->setSpacing(10);
    userRow->addWidget(m_avatar);
    userRow->addWidget(m_user, 1);
    column->addLayout(userRow);
    column->addWidget(m_workspace);
    column->addWidget(m_channelList);
    column->addWidget(m_error);
    column->addStretch(1);
    column->addWidget(m_signOut, 0, Qt::AlignLeft);

    connect(m_auth, &AuthStore::sessionChanged, this, &MainView::refreshUser);
    connect(m_state, &AppState::currentSummaryChanged, this, &MainView::refreshWorkspace);
    connect(m_state, &AppState::channelsChanged, this, &MainView::refreshWorkspace);
    connect(m_state, &AppState::serversChanged, this, &MainView::refreshWorkspace);
    connect(m_state, &AppState::lastErrorChanged, this, [this] {
        m_error->setText(m_state->lastError().value_or(QString()));
        m_error->setVisible(m_state->lastError().has_value());
    });
    connect(m_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    refreshUser();
    refreshWorkspace();
    ThemeStyle::follow(this, [this] { applyTheme(); });
}

MainView::~MainView() = default;

QString MainView::workspaceName() const
{
    const std::optional<Server> &current = m_state->currentSummary();
    return current ? current->name : QString();
}

QStringList MainView::channelNames() const
{
    QStringList names;
    for (const Channel &channel : m_state->channels())
        names.append(channel.name);
    return names;
}

void MainView::refreshUser()
{
    const std::optional<Session> &session = m_auth->session();
    if (!session)
        return;
    const QString name = session->displayName.value_or(session->username);
    m_user->setText(name);
    m_avatar->setName(name);
    m_avatar->setUrl(m_state->avatarURL(session->avatarUrl).value_or(QUrl()));
}

void MainView::refreshWorkspace()
{
    if (!m_state->currentSummary()) {
        m_workspace->setText(m_loaded && m_state->servers().isEmpty() ? tr("No workspaces yet")
                                                                      : QString());
        m_channelList->clear();
        return;
    }
    m_workspace->setText(workspaceName());
    QStringList lines;
    for (const Channel &channel : m_state->channels())
        lines.append(
            (channel.type == QLatin1String("voice") ? QStringLiteral("🔊 ") : QStringLiteral("# ")) +
            channel.name);
    m_channelList->setText(lines.join(QLatin1Char('\n')));
}

void MainView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    start();
}

QCoro::Task<> MainView::start()
{
    QPointer<MainView> self(this);
    // bootstrap runs once per state; a later appearance only checks again.
    const bool first = !m_started;
    m_started = true;
    if (first)
        co_await m_state->bootstrap();
    if (!self)
        co_return;
    if (first) {
        m_loaded = true;
        refreshWorkspace();
        emit loaded();
    }
    co_await m_updates->check();
}

QCoro::Task<> MainView::signOut()
{
    m_signOut->setEnabled(false);
    co_await m_auth->logout();
}

void MainView::applyTheme()
{
    setStyleSheet(
        QStringLiteral("QLabel#signedInUser, QLabel#workspaceName { color: %1; }"
                       "QLabel#channelList { color: %2; } QLabel#stateError { color: %3; }")
            .arg(ThemeStyle::css(Theme::text()), ThemeStyle::css(Theme::dim()),
                 ThemeStyle::css(Theme::red())));
    update();
}

void MainView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bg());
}
