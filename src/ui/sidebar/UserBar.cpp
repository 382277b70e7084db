/*
 * Shows the signed-in account at the foot of the sidebar and offers a menu to change status, open
 * settings or release notes, and sign out. The constructor builds the widgets and the menu, then
 * connects session, socket-connection and bootstrap changes to refresh. refresh rereads the name,
 * status, avatar and accessible texts from the auth store and app state, and ends by calling
 * restyle. restyle colours the status using the same offline check, so the text and its colour
 * always agree. A status picked in the menu is both stored in the auth store and sent out as
 * presence.
 */
#include "ui/sidebar/UserBar.h"

#include "app/AvatarView.h"
#include "core/AuthStore.h"
#include "core/WSClient.h"
#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/sidebar/SidebarMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

UserBar::UserBar(AppState &state, AuthStore &auth, const SidebarBindings &bindings, QWidget *parent)
    : QWidget(parent), m_state(state), m_auth(auth), m_bindings(bindings),
      m_avatar(new AvatarView(QUrl(), QString(), 30)), m_name(new QLabel), m_status(new QLabel),
      m_menu(new SidebarMenu(this))
{
    setObjectName(QStringLiteral("userBar"));
    setAccessibleName(tr("You"));
    m_name->setObjectName(QStringLiteral("userName"));
    m_status->setObjectName(QStringLiteral("userStatus"));
    // Plain text, so a name or status that contains markup is shown literally rather than as rich
    // text.
    m_name->setTextFormat(Qt::PlainText);
    m_status->setTextFormat(Qt::PlainText);
    m_name->setFont(ThemeStyle::font(12, QFont::DemiBold));
    m_status->setFont(ThemeStyle::font(10));

    m_menu->setAccessibleName(tr("Account"));
    // The menu labels are the capitalised forms, so "busy" is shown as "Busy", but each lambda
    // captures the lowercase word and passes that to setStatus.
    for (const QString &status : {QStringLiteral("online"), QStringLiteral("away"),
                                  QStringLiteral("busy"), QStringLiteral("hidden")})
        m_menu->addAction(capitalisedWords(status), this, [this, status] { setStatus(status); });
    m_menu->addSeparator();
    // These entries only set the bound flags to true; nothing in this class clears them again.
    m_menu->addAction(tr("Settings"), this, [this] { m_bindings.showSettings.set(true); });
    m_menu->addAction(tr("What's new"), this, [this] { m_bindings.showChangelog.set(true); });
    m_menu->addSeparator();
    m_menu->addAction(tr("Sign out"), this, [this] { m_auth.logout(); });

    m_menuButton = SidebarMenu::button(QStringLiteral("gearshape"), tr("Account menu"), m_menu);
    m_menuButton->setObjectName(QStringLiteral("userMenuButton"));
    m_menuButton->setIconSize(QSize(14, 14));
    m_menuButton->setFixedWidth(22);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(m_name);
    texts->addWidget(m_status);

    auto *row = new QHBoxLayout(this);
    // One more point on top for the border line.
    row->setContentsMargins(10, 9, 10, 8);
    row->setSpacing(8);
    row->addWidget(m_avatar);
    row->addLayout(texts, 1);
    row->addWidget(m_menuButton);

    // Each of these changes can alter the name, the status or the connection state, so each one
    // reruns refresh. The direct call fills the bar before any signal arrives.
    connect(&m_auth, &AuthStore::sessionChanged, this, &UserBar::refresh);
    connect(&m_state.ws(), &WSClient::isConnectedChanged, this, &UserBar::refresh);
    connect(&m_state, &AppState::bootstrappedChanged, this, &UserBar::refresh);
    refresh();
    // refresh above has already applied the current colours once.
    ThemeStyle::follow(this, [this] { restyle(); });
}

void UserBar::restyle()
{
    m_name->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::text())));
    // Grey while offline, green otherwise, even for "away" or "busy".
    m_status->setStyleSheet(QStringLiteral("color: %1;")
                                .arg(ThemeStyle::css(isOffline() ? Theme::dim() : Theme::green())));
    m_menuButton->setIcon(Icons::symbol(QStringLiteral("gearshape"), Theme::dim(), 14));
    update();
}

// Lowercases everything first, then uppercases the first character and each character that follows
// whitespace. So "DO not" becomes "Do Not", and "do-not" becomes "Do-not" because only whitespace
// starts a word.
QString UserBar::capitalisedWords(const QString &text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        if (wordStart)
            c = c.toUpper();
        wordStart = false;
    }
    return result;
}

QString UserBar::name() const
{
    const std::optional<Session> &session = m_auth.session();
    // Without a session the bar falls back to "You", the same text used as its accessible name.
    if (!session)
        return tr("You");
    // A display name counts even when empty.
    return RemoteText::line(session->displayName.value_or(session->username));
}

// The connection state comes from app state, not from the session; both statusText and restyle
// depend on it.
bool UserBar::isOffline() const
{
    return m_state.isOffline();
}

QString UserBar::statusText() const
{
    // Whatever the chosen status, nobody sees it while the socket is down.
    if (isOffline())
        return tr("Offline");
    const std::optional<Session> &session = m_auth.session();
    // With a session its manual status is shown, e.g. "away" → "Away"; without one, "Online" is
    // assumed.
    return session ? capitalisedWords(session->manualStatus) : tr("Online");
}

void UserBar::refresh()
{
    const std::optional<Session> &session = m_auth.session();
    // name() has already been passed through RemoteText::line, except for the "You" fallback.
    RemoteText::setLabel(m_name, name());
    RemoteText::setLabel(m_status, RemoteText::line(statusText()));
    m_avatar->setName(name());
    m_avatar->setUrl(session ? m_state.avatarURL(session->avatarUrl).value_or(QUrl()) : QUrl());
    // While offline, screen readers and the tooltip get a longer explanation. While online they
    // get only the short status, and the tooltip is cleared.
    const QString explained =
        isOffline() ? tr("Offline: not connected to the server. Messages you send are kept and "
                         "sent once the connection is back.")
                    : statusText();
    setAccessibleDescription(explained);
    m_status->setAccessibleName(explained);
    m_status->setToolTip(isOffline() ? explained : QString());
    // Runs last, so the status colour matches the offline state that was just written.
    restyle();
}

void UserBar::setStatus(const QString &status)
{
    // Stored first, so the choice is kept even when the presence message below is dropped.
    m_auth.setStatus(status);
    // Dropped by the socket while it is not connected.
    m_state.sendPresence(status);
}

void UserBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sidebar());
    // A one-pixel border line along the top edge. This is why the layout's top margin is 9 while
    // the bottom one is 8.
    painter.fillRect(QRect(0, 0, width(), 1), Theme::border());
}
