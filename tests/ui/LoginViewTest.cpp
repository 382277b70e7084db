/*
 * Drives the sign-in screen through its widgets and checks what it shows. A fixture builds an
 * AuthStore over an in-memory secret store and a LoginView that starts with a default server
 * address. Each test types into the fields, clicks or presses keys, then checks labels, whether
 * the button is enabled, what is visible, and the store's session or error. Parameterized cases
 * pin down when the primary button is enabled in each mode. The last group first starts a
 * LocalServer in SetUp, then signs in, fails and registers against it.
 */
#include "MemorySecretBackend.h"

#include "FakeHttpServer.h"
#include "core/AuthStore.h"
#include "support/LocalServer.h"
#include "theme/Theme.h"
#include "ui/LoginView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LoginScreen : public ::testing::Test {
protected:
    // Declared before view, so the store is built before the view that receives its address and is
    // destroyed after it.
    AuthStore auth{std::make_unique<MemorySecretBackend>()};
    // The second argument is the address the server field starts with, as the first test checks.
    LoginView view{&auth, QStringLiteral("http://127.0.0.1:8765")};

    // In sign-in mode the username is still written; the enable cases show that mode ignores it.
    void fill(const QString &username, const QString &email, const QString &password)
    {
        view.usernameField()->setText(username);
        view.emailField()->setText(email);
        view.passwordField()->setText(password);
    }

    // Presses Return in the password field and waits for the attempt to end.
    void pressReturnAndWait()
    {
        // The spy must exist before the key press, because an attempt that fails without a request
        // emits busyChanged before keyClick returns.
        QSignalSpy busy(&view, &LoginView::busyChanged);
        QTest::keyClick(view.passwordField(), Qt::Key_Return);
        // An attempt that fails without a request ends at once.
        ASSERT_GE(busy.count(), 1);
        // wait returns on any emission, so this loops until the view is idle, failing the test if
        // 8 s pass without a signal.
        while (view.isBusy())
            ASSERT_TRUE(busy.wait(8000));
        // Exactly two emissions, one going busy and one going idle; more would mean a second
        // attempt ran.
        ASSERT_EQ(busy.count(), 2);
    }
};

TEST_F(LoginScreen, StartsWithDefaultServerAndSignInLabels)
{
    EXPECT_EQ(view.serverField()->text(), QStringLiteral("http://127.0.0.1:8765"));
    EXPECT_TRUE(view.emailField()->text().isEmpty());
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
    // Either the field itself or its container may be the hidden widget, so both are accepted.
    EXPECT_TRUE(view.usernameField()->isHidden() ||
                !view.usernameField()->parentWidget()->isVisibleTo(&view));
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(view.modeLink()->text(), QStringLiteral("Create account"));
    // Email and password start empty, so the button starts disabled.
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    // The view is never shown in this test, so isVisibleTo checks visibility relative to the view
    // rather than on screen.
    EXPECT_FALSE(view.errorLabel()->isVisibleTo(&view));
    EXPECT_EQ(view.card()->width(), LoginView::kCardWidth);
}

// One row of the button rule: the mode, the three field values as UTF-8, and whether the button
// must end up enabled. name becomes the gtest case name.
struct EnableCase {
    const char *name;
    bool registering;
    const char *username;
    const char *email;
    const char *password;
    bool enabled;
};

class PrimaryButtonRule : public LoginScreen, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(PrimaryButtonRule, EnabledOnlyWithRequiredFields)
{
    const EnableCase &c = GetParam();
    // The view starts in sign-in mode, so one toggle switches it to registering.
    if (c.registering)
        view.toggleMode();
    // The server field is never checked.
    view.serverField()->clear();
    fill(QString::fromUtf8(c.username), QString::fromUtf8(c.email), QString::fromUtf8(c.password));
    EXPECT_EQ(view.primaryButton()->isEnabled(), c.enabled);
    EXPECT_EQ(view.primaryButton()->text(),
              c.registering ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
}

// Sign-in needs email and password; registering also needs a username. Case names must be unique
// identifiers because the lambda below turns them into test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrimaryButtonRule,
    ::testing::Values(EnableCase{"SignInComplete", false, "", "a@b.c", "pw", true},
                      EnableCase{"SignInNoEmail", false, "x", "", "pw", false},
                      EnableCase{"SignInNoPassword", false, "x", "a@b.c", "", false},
                      EnableCase{"RegisterNoUsername", true, "", "a@b.c", "pw", false},
                      EnableCase{"RegisterComplete", true, "mara", "a@b.c", "pw", true},
                      EnableCase{"RegisterNoPassword", true, "mara", "a@b.c", "", false},
                      // Blanks count as typed text: nothing is trimmed here.
                      EnableCase{"SignInBlanks", false, "", " ", " ", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoginScreen, ModeLinkShowsUsernameAndKeepsFields)
{
    view.show();
    fill(QString(), QStringLiteral("mara@example.com"), QStringLiteral("secret"));
    view.modeLink()->click();
    EXPECT_TRUE(view.isRegistering());
    EXPECT_TRUE(view.usernameField()->isVisible());
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Create account"));
    EXPECT_EQ(view.modeLink()->text(), QStringLiteral("Back to sign in"));
    // Switching to registering with no username disables the button, even though email and
    // password are kept.
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_EQ(view.emailField()->text(), QStringLiteral("mara@example.com"));
    EXPECT_EQ(view.passwordField()->text(), QStringLiteral("secret"));
    view.modeLink()->click();
    EXPECT_FALSE(view.usernameField()->isVisible());
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Sign in"));
}

TEST_F(LoginScreen, EmptyServerShowsNoServerConfiguredInRed)
{
    view.show();
    view.serverField()->clear();
    fill(QString(), QStringLiteral("mara@example.com"), QStringLiteral("secret"));
    pressReturnAndWait();
    EXPECT_TRUE(view.errorLabel()->isVisible());
    EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("No server configured"));
    // The colour is read from the label's WindowText palette entry, so the red must be applied
    // there.
    EXPECT_EQ(view.errorLabel()->palette().color(QPalette::WindowText), Theme::red());
    // The failed attempt leaves the fields filled, so the button is enabled again.
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(auth.session());

    // Switching mode hides the error and keeps what was typed.
    view.modeLink()->click();
    EXPECT_FALSE(view.errorLabel()->isVisible());
    // The mode switch clears the store's error too, not only the label.
    EXPECT_FALSE(auth.error());
    EXPECT_EQ(view.emailField()->text(), QStringLiteral("mara@example.com"));
    EXPECT_EQ(view.passwordField()->text(), QStringLiteral("secret"));
}

TEST_F(LoginScreen, WhileSigningInButtonSaysSoAndCannotBePressedAgain)
{
    FakeHttpServer server;
    // held() keeps the request open until release, so the view stays busy while the test inspects
    // it.
    server.route("POST", QStringLiteral("/api/v1/auth/login"), FakeHttpResponse::held());
    view.show();
    view.serverField()->setText(server.baseUrl());
    fill(QString(), QStringLiteral("mara@example.com"), QStringLiteral("wrong"));
    QSignalSpy received(&server, &FakeHttpServer::requestReceived);
    view.primaryButton()->click();
    // Waiting for the server to receive the request, rather than for busyChanged, makes sure the
    // attempt is really in flight.
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Signing in…"));
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    // Return and a second click do nothing while it runs.
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    // Calling submit directly exercises the view's own busy guard, not just the disabled button.
    view.submit();
    EXPECT_EQ(server.count("POST", QStringLiteral("/api/v1/auth/login")), 1);

    // Created after the attempt started, so its single expected emission is the return to idle.
    QSignalSpy busy(&view, &LoginView::busyChanged);
    server.release(FakeHttpResponse::json(401, R"({"error":"Invalid email or password"})"));
    ASSERT_TRUE(busy.wait(5000));
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("Invalid email or password"));
}

TEST_F(LoginScreen, TabFollowsVisualOrder)
{
    // Toggled before showing so the username field is visible and takes part in the tab chain.
    view.toggleMode();
    view.show();
    QApplication::setActiveWindow(&view);
    view.serverField()->setFocus();
    const QList<QWidget *> order = {view.usernameField(), view.emailField(), view.passwordField(),
                                    view.primaryButton(), view.modeLink()};
    // Filling the fields enables the primary button; a disabled button would be skipped by Tab and
    // break the expected order.
    fill(QStringLiteral("mara"), QStringLiteral("m@x.y"), QStringLiteral("pw"));
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // On failure the expected widget's objectName is printed to show where the chain went
        // wrong.
        EXPECT_EQ(QApplication::focusWidget(), next) << qPrintable(next->objectName());
    }
}

// Against the real local server with its demo account.
class LoginAgainstLocalServer : public LoginScreen {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body when the server cannot start.
        ASSERT_TRUE(server.start()) << qPrintable(server.errorString());
        view.show();
    }
    LocalServer server{LocalServer::Options{true, {}, {}}};
};

TEST_F(LoginAgainstLocalServer, ReturnSignsInWithTheDemoAccount)
{
    // Surrounding blanks in the address still reach the server; the session
    // keeps the text as typed.
    const QString typed = QStringLiteral("  ") + server.baseUrl().toString() + QStringLiteral(" ");
    view.serverField()->setText(typed);
    fill(QString(), QStringLiteral("demo@corvalen.local"), QStringLiteral("corvalen-demo"));
    QSignalSpy session(&auth, &AuthStore::sessionChanged);
    QTest::keyClick(view.passwordField(), Qt::Key_Return);
    // count is checked first because sessionChanged may already have fired during the key press,
    // which a later wait would miss.
    ASSERT_TRUE(session.count() > 0 || session.wait(8000));
    ASSERT_TRUE(auth.session());
    // The stored address keeps its surrounding blanks exactly as typed.
    EXPECT_EQ(auth.session()->serverURL, typed);
    EXPECT_FALSE(auth.error());
}

TEST_F(LoginAgainstLocalServer, WrongPasswordShowsTheServersMessage)
{
    view.serverField()->setText(server.baseUrl().toString());
    fill(QString(), QStringLiteral("demo@corvalen.local"), QStringLiteral("not-the-password"));
    pressReturnAndWait();
    EXPECT_FALSE(auth.session());
    EXPECT_TRUE(view.errorLabel()->isVisible());
    // Only a non-empty message is required; its wording comes from the server.
    EXPECT_FALSE(view.errorLabel()->text().isEmpty());
}

TEST_F(LoginAgainstLocalServer, CreateAccountSignsInWithTheNewAccount)
{
    view.serverField()->setText(server.baseUrl().toString());
    view.modeLink()->click();
    fill(QStringLiteral("newbie"), QStringLiteral("newbie@example.com"),
         QStringLiteral("long-password-1"));
    QSignalSpy session(&auth, &AuthStore::sessionChanged);
    // Return in the email field also submits, not only in the password field.
    QTest::keyClick(view.emailField(), Qt::Key_Return);
    ASSERT_TRUE(session.count() > 0 || session.wait(8000))
        << qPrintable(auth.error().value_or(QString()));
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->username, QStringLiteral("newbie"));
}

} // namespace
