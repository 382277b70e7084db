#include "MemorySecretBackend.h"

#include "core/AuthStore.h"
#include "state/AppState.h"
#include "support/LocalServer.h"
#include "theme/Theme.h"
#include "ui/LoginView.h"
#include "ui/MainView.h"
#include "ui/ProgressView.h"
#include "ui/RootView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Waits until the root view shows `phase`.
bool waitForPhase(RootView &root, RootView::Phase phase, int timeoutMs = 8000)
{
    QSignalSpy changed(&root, &RootView::phaseChanged);
    while (root.phase() != phase) {
        if (!changed.wait(timeoutMs))
            return false;
    }
    return true;
}

TEST(RootViewPhases, ProgressWhileRestoringThenSignInWithoutSavedSession)
{
    AuthStore auth(std::make_unique<MemorySecretBackend>());
    RootView root(&auth);
    EXPECT_EQ(root.phase(), RootView::Phase::Restoring);
    EXPECT_EQ(root.currentScreen(), root.progressView());
    // Nothing starts before the view appears.
    EXPECT_TRUE(auth.isRestoring());

    root.resize(1200, 820);
    root.show();
    ASSERT_TRUE(waitForPhase(root, RootView::Phase::SignedOut));
    EXPECT_FALSE(auth.isRestoring());
    ASSERT_NE(root.loginView(), nullptr);
    EXPECT_EQ(root.currentScreen(), root.loginView());
}

TEST(RootViewPhases, ProgressIndicatorDrawsThemeTextOnThemeBackground)
{
    ProgressView view;
    view.resize(200, 200);
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5), Theme::bg());
    // The indicator's leading spoke, straight above the centre, is opaque text colour.
    bool tinted = false;
    for (int y = 80; y < 100 && !tinted; ++y)
        tinted = image.pixelColor(100, y) == Theme::text();
    EXPECT_TRUE(tinted);
}

class RootViewWithServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << qPrintable(server.errorString()); }
    LocalServer server{LocalServer::Options{true, {}, {}}};
};

TEST_F(RootViewWithServer, SessionSwitchesScreensBothWaysAndSignInStartsFresh)
{
    AuthStore auth(std::make_unique<MemorySecretBackend>());
    RootView root(&auth);
    root.resize(1200, 820);
    root.show();
    ASSERT_TRUE(waitForPhase(root, RootView::Phase::SignedOut));

    LoginView *login = root.loginView();
    login->serverField()->setText(server.baseUrl().toString());
    login->emailField()->setText(QStringLiteral("demo@corvalen.local"));
    login->passwordField()->setText(QStringLiteral("corvalen-demo"));
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitForPhase(root, RootView::Phase::SignedIn));
    MainView *main = root.mainView();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(root.currentScreen(), main);
    EXPECT_TRUE(main->isVisible());
    QSignalSpy loaded(main, &MainView::loaded);
    ASSERT_TRUE(main->isLoaded() || loaded.wait(8000));
    // The layout owns the session's state and bootstrapped it on appearing.
    EXPECT_TRUE(main->state()->bootstrapped());
    EXPECT_FALSE(main->workspaceName().isEmpty());
    EXPECT_FALSE(main->channelNames().isEmpty());
    if (const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR"); !dir.isEmpty())
        root.grab().save(dir + QStringLiteral("/shell-signed-in.png"));

    // A session update (here a status change) keeps the same layout.
    auth.setStatus(QStringLiteral("away"));
    EXPECT_EQ(root.mainView(), main);

    QPointer<MainView> gone(main);
    main->signOutButton()->click();
    ASSERT_TRUE(waitForPhase(root, RootView::Phase::SignedOut));
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // The sign-in screen comes back with its initial state.
    ASSERT_NE(root.loginView(), nullptr);
    EXPECT_TRUE(root.loginView()->emailField()->text().isEmpty());
    EXPECT_TRUE(root.loginView()->passwordField()->text().isEmpty());
}

TEST_F(RootViewWithServer, SavedSessionRestoresStraightIntoSignedInLayout)
{
    const LocalServer::Account demo =
        server.login(QStringLiteral("demo@corvalen.local"), QStringLiteral("corvalen-demo"));
    ASSERT_TRUE(demo.ok());
    Session saved;
    saved.serverURL = server.baseUrl().toString();
    saved.accessToken = demo.accessToken;
    saved.refreshToken = demo.refreshToken;
    saved.userId = demo.userId;
    saved.username = demo.username;
    saved.role = QStringLiteral("user");
    auto item = std::make_shared<std::optional<QByteArray>>(saved.toJson());

    AuthStore auth(std::make_unique<MemorySecretBackend>(item));
    RootView root(&auth);
    root.show();
    EXPECT_EQ(root.phase(), RootView::Phase::Restoring);
    ASSERT_TRUE(waitForPhase(root, RootView::Phase::SignedIn));
    EXPECT_EQ(root.loginView(), nullptr);
}

} // namespace
