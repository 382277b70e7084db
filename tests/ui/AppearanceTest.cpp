/*
 * Checks that the main window draws with the colours of the active appearance, by grabbing widgets
 * and sampling single pixels, and that the sign-in view shows a failed request. The fixture owns
 * an AuthStore and the MainWindow built on it. It resets the appearance choice to System after
 * each case and waits for the root view to reach a phase through phaseChanged. saveShot writes a
 * picture only when a folder is named in the environment.
 */
#include "MemorySecretBackend.h"

#include "core/AuthStore.h"
#include "theme/Theme.h"
#include "ui/LoginView.h"
#include "ui/MainWindow.h"
#include "ui/RootView.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Saves a picture of the window when CORVALEN_SCREENSHOT_DIR names a folder
// (used to refresh docs/screenshots); otherwise does nothing.
void saveShot(QWidget &widget, const char *name)
{
    // An unset or empty variable turns saving off.
    const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        widget.grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
}

class WindowAppearance : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The appearance controller is one process-wide instance, so without this reset a Dark
        // choice would carry over into later tests.
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }

    // Checks the phase before each wait, so a phase already reached returns true at once; returns
    // false when 8 s pass with no phase change. The spy exists before the first check, so a change
    // that happens between the check and the wait is not lost.
    bool waitForPhase(RootView::Phase phase)
    {
        QSignalSpy changed(window.rootView(), &RootView::phaseChanged);
        while (window.rootView()->phase() != phase)
            if (!changed.wait(8000))
                return false;
        return true;
    }

    AuthStore auth{std::make_unique<MemorySecretBackend>()};
    MainWindow window{&auth};
};

TEST_F(WindowAppearance, ProgressScreenFillsTheWindowWithBackground)
{
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    // With restoring off, the root view stays on its progress screen for the picture.
    window.rootView()->setRestoresOnAppear(false);
    window.show();
    const QImage image = window.centralWidget()->grab().toImage();
    // Two corners, each sampled 3 px in, confirm that the background fills the whole central
    // widget.
    EXPECT_EQ(image.pixelColor(3, 3), Theme::hex(QStringLiteral("#1A1D21")));
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 3),
              Theme::hex(QStringLiteral("#1A1D21")));
    saveShot(window, "shell-progress.png");
}

TEST_F(WindowAppearance, SwitchingAppearanceRedrawsSignInWithoutRecreatingIt)
{
    window.show();
    ASSERT_TRUE(waitForPhase(RootView::Phase::SignedOut));
    LoginView *login = window.rootView()->loginView();

    // The switch happens while sign-in is showing; the same LoginView has to repaint rather than
    // be replaced, which is checked after the switch back.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    QImage image = login->grab().toImage();
    EXPECT_EQ(image.pixelColor(3, 3), Theme::hex(QStringLiteral("#1A1D21")));
    // A point 8 px right of and 40 px below the card's corner falls inside the card, whose colour
    // differs from the page background.
    const QPoint inCard = login->card()->geometry().topLeft() + QPoint(8, 40);
    EXPECT_EQ(image.pixelColor(inCard), Theme::hex(QStringLiteral("#222529")));
    login->emailField()->setText(QStringLiteral("demo@corvalen.local"));
    login->passwordField()->setText(QStringLiteral("corvalen-demo"));
    saveShot(window, "shell-signin-dark.png");

    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    EXPECT_EQ(window.rootView()->loginView(), login);
    image = login->grab().toImage();
    EXPECT_EQ(image.pixelColor(3, 3), Theme::hex(QStringLiteral("#FFFFFF")));
    // The fields' style follows too.
    QLineEdit *email = login->emailField();
    const QImage field = email->grab().toImage();
    // Sampled 4 px in from the right edge at mid-height, inside the field's fill.
    EXPECT_EQ(field.pixelColor(field.width() - 4, field.height() / 2),
              Theme::hex(QStringLiteral("#E9EAEC")));
}

TEST_F(WindowAppearance, TransportFailureIsShownUnderThePassword)
{
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    window.show();
    ASSERT_TRUE(waitForPhase(RootView::Phase::SignedOut));
    LoginView *login = window.rootView()->loginView();
    // Nothing listens on port 1.
    login->serverField()->setText(QStringLiteral("http://127.0.0.1:1"));
    login->emailField()->setText(QStringLiteral("demo@corvalen.local"));
    login->passwordField()->setText(QStringLiteral("corvalen-demo"));
    QSignalSpy error(&auth, &AuthStore::errorChanged);
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(error.wait(8000));
    // errorChanged can fire without an error being set, so the loop keeps waiting until one is
    // present.
    while (!auth.error())
        ASSERT_TRUE(error.wait(8000));
    QSignalSpy busy(login, &LoginView::busyChanged);
    // The spy is created before the check, so the end of a busy state is not missed; the wait
    // happens only if the view is still busy.
    if (login->isBusy()) {
        ASSERT_TRUE(busy.wait(8000));
    }
    EXPECT_TRUE(login->errorLabel()->isVisible());
    EXPECT_FALSE(login->errorLabel()->text().isEmpty());
    EXPECT_FALSE(auth.session());
    saveShot(window, "shell-signin-light.png");
}

} // namespace
