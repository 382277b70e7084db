/*
 * Builds the sign-in / create-account screen as one rounded card centred in the view, with a
 * stretch above and below it. Every edit to a field calls refresh, which recomputes the username
 * row's visibility, the button text and whether the button is enabled. submit checks that enabled
 * state before starting the run coroutine, which sends the typed texts to AuthStore. The store's
 * errorChanged signal drives refreshError. Colours come from a stylesheet set on the card by
 * applyTheme whenever ThemeStyle reports the theme.
 */
#include "ui/LoginView.h"

#include "app/BuildSettings.h"
#include "core/AuthStore.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The card: panel background, rounded, outlined.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Draws the card's background and outline itself, so the look does not depend on the
    // stylesheet.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-px pen on pixel centres, so the outline is fully inside
        // the widget and stays sharp instead of being clipped at the edges.
        const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::border(), 1));
        painter.setBrush(Theme::panel());
        painter.drawRoundedRect(outline, 12, 12);
    }
};

} // namespace

// Delegates to the full constructor, with BuildSettings' default server as the Server URL field's
// initial text.
LoginView::LoginView(AuthStore *auth, QWidget *parent)
    : LoginView(auth, BuildSettings::defaultServer(), parent)
{
}

// The child widgets are created without a parent. Adding them to the layouts below reparents them
// under the card, and the card under this view.
LoginView::LoginView(AuthStore *auth, const QString &defaultServer, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_card(new Card),
      m_title(new QLabel(QStringLiteral("Corvalen"))), m_server(new QLineEdit(defaultServer)),
      m_username(new QLineEdit), m_email(new QLineEdit), m_password(new QLineEdit),
      m_error(new QLabel), m_button(new QPushButton), m_modeLink(new QPushButton)
{
    setObjectName(QStringLiteral("loginView"));
    m_card->setObjectName(QStringLiteral("loginCard"));
    m_card->setFixedWidth(kCardWidth);

    auto *rows = new QVBoxLayout(m_card);
    rows->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    rows->setSpacing(14);

    m_title->setFont(ThemeStyle::font(30, QFont::Bold));
    rows->addWidget(m_title);

    m_server->setObjectName(QStringLiteral("serverField"));
    m_username->setObjectName(QStringLiteral("usernameField"));
    m_email->setObjectName(QStringLiteral("emailField"));
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_server->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);

    // The order the rows are added here is the order they appear, and the tab order set below
    // follows it.
    rows->addWidget(field(tr("Server URL"), m_server));
    // Only the username row is kept, because refresh shows it just in registering mode.
    m_usernameRow = field(tr("Username"), m_username);
    rows->addWidget(m_usernameRow);
    rows->addWidget(field(tr("Email"), m_email));
    rows->addWidget(field(tr("Password"), m_password));

    m_error->setObjectName(QStringLiteral("loginError"));
    m_error->setFont(ThemeStyle::font(12));
    m_error->setWordWrap(true);
    // Plain text, so an error string from the server is never read as rich text.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(m_error);

    m_button->setObjectName(QStringLiteral("primaryButton"));
    m_button->setFont(ThemeStyle::font(14, QFont::DemiBold));
    m_button->setCursor(Qt::PointingHandCursor);
    // Return reaches submit through each field's returnPressed connection, so the button is not
    // made an auto-default as well.
    m_button->setAutoDefault(false);
    rows->addWidget(m_button);

    m_modeLink->setObjectName(QStringLiteral("modeLink"));
    m_modeLink->setFont(ThemeStyle::font(11));
    m_modeLink->setFlat(true);
    m_modeLink->setCursor(Qt::PointingHandCursor);
    rows->addWidget(m_modeLink, 0, Qt::AlignHCenter);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    outer->addWidget(m_card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    // Keyboard: Tab follows the visual order; Return presses the button.
    setTabOrder(m_server, m_username);
    setTabOrder(m_username, m_email);
    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_button);
    setTabOrder(m_button, m_modeLink);
    for (QLineEdit *input : {m_server, m_username, m_email, m_password}) {
        // Any edit re-evaluates the enabled state, so the button turns on as soon as the required
        // fields are filled.
        connect(input, &QLineEdit::textChanged, this, &LoginView::refresh);
        connect(input, &QLineEdit::returnPressed, this, &LoginView::submit);
    }
    connect(m_button, &QPushButton::clicked, this, &LoginView::submit);
    connect(m_modeLink, &QPushButton::clicked, this, &LoginView::toggleMode);
    connect(m_auth, &AuthStore::errorChanged, this, &LoginView::refreshError);

    // Runs once before the first show, so the username row starts hidden and the button has its
    // sign-in text.
    refresh();
    refreshError();
    ThemeStyle::follow(this, [this] { applyTheme(); });
    // The address is usually prefilled, so typing starts with the email.
    setFocusProxy(m_email);
}

// Wraps an input in a label-above-field column. The label's buddy is the input, so activating the
// label moves focus to the field.
QWidget *LoginView::field(const QString &label, QLineEdit *input)
{
    auto *row = new QWidget;
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *text = new QLabel(label);
    text->setObjectName(QStringLiteral("fieldLabel"));
    text->setFont(ThemeStyle::font(12, QFont::Medium));
    text->setBuddy(input);
    m_labels.append(text);
    column->addWidget(text);
    input->setFont(ThemeStyle::font(13));
    column->addWidget(input);
    return row;
}

void LoginView::submit()
{
    // Every way of submitting, whether Return in a field or a button click, passes this check. So
    // Return in an incomplete form, or a second Return while a request is running, starts nothing.
    if (!m_button->isEnabled())
        return;
    run();
}

QCoro::Task<> LoginView::run()
{
    // Both pointers are taken before the first suspension: the view or the store may be destroyed
    // while the request is running, and a QPointer then reads as null.
    QPointer<LoginView> self(this);
    QPointer<AuthStore> auth(m_auth);
    // Busy is set before awaiting, which disables the button through refresh and blocks a second
    // submit.
    setBusy(true);
    // Texts go to the store exactly as typed.
    const QString server = m_server->text();
    const QString email = m_email->text();
    const QString password = m_password->text();
    // The username field is read only when registering, so text left in the hidden row is ignored
    // during sign-in.
    if (m_registering)
        co_await auth->registerAccount(server, m_username->text(), email, password);
    else
        co_await auth->login(server, email, password);
    // A successful sign-in replaces (and destroys) this screen meanwhile.
    if (self)
        self->setBusy(false);
}

void LoginView::toggleMode()
{
    // refresh must follow, because the enabled rule changes with the mode: registering also
    // requires a username.
    m_registering = !m_registering;
    emit registeringChanged();
    m_auth->clearError();
    refresh();
}

void LoginView::setBusy(bool busy)
{
    // Repeated calls with the same value emit nothing and skip the refresh.
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
    refresh();
}

void LoginView::refresh()
{
    m_usernameRow->setVisible(m_registering);
    if (m_registering)
        m_button->setText(m_busy ? tr("Creating…") : tr("Create account"));
    else
        m_button->setText(m_busy ? tr("Signing in…") : tr("Sign in"));
    // The server field is not required. For example, when registering with email and password
    // filled but username empty, this is false. The same texts in sign-in mode give true unless a
    // request is running.
    const bool enabled = !m_busy && !m_email->text().isEmpty() && !m_password->text().isEmpty() &&
                         (!m_registering || !m_username->text().isEmpty());
    m_button->setEnabled(enabled);
    m_modeLink->setText(m_registering ? tr("Back to sign in") : tr("Create account"));
}

void LoginView::refreshError()
{
    // An empty optional hides the label. A present but empty string still shows the label, with no
    // text in it.
    const std::optional<QString> &error = m_auth->error();
    RemoteText::setLabel(m_error, error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void LoginView::applyTheme()
{
    // All rules go into one stylesheet on the card, so they cascade to every field, label and
    // button inside it.
    const QString input =
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 6px; padding: 8px 10px; selection-background-color: %4; }")
            .arg(ThemeStyle::css(Theme::input()), ThemeStyle::css(Theme::text()),
                 ThemeStyle::css(Theme::border()), ThemeStyle::css(Theme::accent()));
    QColor disabled = Theme::accent();
    // The disabled button uses the accent colour at 45% alpha, so it reads as the same button,
    // just faded.
    disabled.setAlphaF(0.45);
    const QString button =
        QStringLiteral(
            "QPushButton#primaryButton { background: %1; color: white; border: none;"
            " border-radius: 6px; padding: 9px 0px; }"
            "QPushButton#primaryButton:disabled { background: %2;"
            " color: rgba(255, 255, 255, 0.6); }"
            "QPushButton#primaryButton:focus { border: 2px solid %3; padding: 7px 0px; }")
            .arg(ThemeStyle::css(Theme::accent()), ThemeStyle::css(disabled),
                 ThemeStyle::css(Theme::hex(QStringLiteral("#7FB3DC"))));
    const QString link =
        QStringLiteral("QPushButton#modeLink { background: transparent; color: %1; border: none;"
                       " padding: 2px 4px; }"
                       "QPushButton#modeLink:hover, QPushButton#modeLink:focus { color: %2;"
                       " text-decoration: underline; }")
            .arg(ThemeStyle::css(Theme::dim()), ThemeStyle::css(Theme::text()));
    const QString labels = QStringLiteral("QLabel#fieldLabel { color: %1; } QLabel#loginError { "
                                          "color: %2; } QLabel#loginTitle { color: %3; }")
                               .arg(ThemeStyle::css(Theme::dim()), ThemeStyle::css(Theme::red()),
                                    ThemeStyle::css(Theme::text()));
    // The title gets its object name here, before the stylesheet is set, so the #loginTitle rule
    // matches it.
    m_title->setObjectName(QStringLiteral("loginTitle"));
    m_card->setStyleSheet(input + button + link + labels);
    update();
}

void LoginView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fills the whole view, including the margins around the centred card, with the theme
    // background.
    painter.fillRect(rect(), Theme::bg());
}
