// The signed-in layout against the local server: columns, the rail, the
// create-workspace and error alerts, sheet requests and start-up order.
#include "FakeHttpServer.h"
#include "MainViewFixture.h"
#include "app/FileCredentials.h"
#include <QNetworkRequest>

#include "theme/Theme.h"
#include "ui/rail/RailButton.h"
#include "ui/rail/WorkspaceRail.h"
#include "ui/rail/WorkspaceTile.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/sidebar/UserBar.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

// Searches all descendants for a push button with exactly this text and returns the first match,
// or null. Any ampersand in the text must match too.
QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

class MainViewLive : public MainViewFixture {
protected:
    // Each test starts signed in as a newly registered owner of a single workspace, so the rail
    // begins with one tile.
    void SetUp() override
    {
        MainViewFixture::SetUp();
        alice = server.registerUser(QStringLiteral("alice"), QStringLiteral("alice@example.com"),
                                    QStringLiteral("password1"));
        ASSERT_TRUE(alice.ok());
        // createWorkspace returns the new workspace's id, and an empty string on failure.
        ASSERT_FALSE(server.createWorkspace(alice.accessToken, QStringLiteral("Acme")).isEmpty());
        ASSERT_NE(open(QStringLiteral("alice@example.com"), QStringLiteral("password1")), nullptr);
    }

    // Assumes the create alert is open; with no alert this dereferences null.
    QLineEdit *alertField() const { return view->createWorkspaceAlert()->findChild<QLineEdit *>(); }

    // Closes the alert with one of its buttons and lets it go away.
    void press(QWidget *alert, const QString &text)
    {
        // The alert may be deleted when it closes, so a QPointer is watched and either deletion or
        // hiding counts as gone.
        QPointer<QWidget> guard(alert);
        QPushButton *button = buttonNamed(alert, text);
        ASSERT_NE(button, nullptr) << text.toStdString();
        button->click();
        ASSERT_TRUE(eventually([&] { return guard.isNull() || !guard->isVisible(); }));
    }

    LocalServer::Account alice;
};

TEST_F(MainViewLive, FourColumnsWithTheThreadColumnOnlyWhileAThreadIsOpen)
{
    EXPECT_EQ(view->rail()->width(), 58);
    EXPECT_EQ(view->sidebar()->width(), 240);
    EXPECT_FALSE(view->threadColumn()->isVisible());
    const int chatWidth = view->chatColumn()->width();
    // The chat column takes what the 1200-wide window leaves: 1200 − 58 − 240 = 902.
    EXPECT_EQ(chatWidth, 1200 - 58 - 240);

    Message parent;
    parent.id = QStringLiteral("m1");
    parent.channelId = view->state()->currentChannel()->id;
    view->state()->setThreadForTesting(parent, {});
    // Lets the state change reach the layout before visibility is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->threadColumn()->isVisible());
    // The thread column's width is polled because the layout can take several event-loop passes to
    // settle. The chat column then gets 1200 − 58 − 240 − 320 = 582.
    ASSERT_TRUE(eventually([&] { return view->threadColumn()->width() == 320; }));
    EXPECT_EQ(view->sidebar()->width(), 240);
    EXPECT_EQ(view->chatColumn()->width(), 1200 - 58 - 240 - 320);

    // Clearing the thread hides the column again, and the sidebar keeps its width.
    view->state()->setThreadForTesting(std::nullopt, {});
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->threadColumn()->isVisible());
    EXPECT_EQ(view->sidebar()->width(), 240);
}

// The signed-in window fetches its server's files with the token in a
// header, other addresses without, and none once the window is gone.
TEST_F(MainViewLive, FilesOfItsOwnServerAreFetchedWithTheTokenInAHeader)
{
    // Runs the shared credential preparation on a bare request and reads back the header, so the
    // test sees what any file fetch would send.
    const auto headerFor = [](const QUrl &url) {
        QNetworkRequest request(url);
        FileCredentials::prepare(request);
        return request.rawHeader("Authorization");
    };
    const QUrl own = server.baseUrl().resolved(QUrl(QStringLiteral("/files/abc")));
    EXPECT_EQ(headerFor(own), "Bearer " + auth->session()->accessToken.toUtf8());
    EXPECT_TRUE(headerFor(QUrl(QStringLiteral("http://elsewhere.example/files/abc"))).isEmpty());
    // Once the view is destroyed the same address gets no header, so the token does not outlive
    // the window.
    view.reset();
    EXPECT_TRUE(headerFor(own).isEmpty());
}

TEST_F(MainViewLive, RailShowsWorkspacesAndSelectsThem)
{
    const QString second = server.createWorkspace(alice.accessToken, QStringLiteral("beta"));
    // The rail only learns of the new workspace after the list is reloaded.
    view->state()->loadServers();
    ASSERT_TRUE(eventually([&] { return view->rail()->tiles().size() == 2; }));
    const QList<WorkspaceTile *> tiles = view->rail()->tiles();
    // Tiles follow creation order: the fixture's workspace first, then "beta".
    EXPECT_EQ(tiles.at(0)->toolTip(), "Acme");
    EXPECT_EQ(tiles.at(1)->toolTip(), "beta");
    EXPECT_EQ(tiles.at(1)->initial(), "B");
    EXPECT_TRUE(tiles.at(0)->isSelected());
    EXPECT_FALSE(tiles.at(1)->isSelected());
    EXPECT_EQ(view->rail()->createButton()->toolTip(), "Create or join a workspace");
    EXPECT_EQ(view->rail()->signOutButton()->toolTip(), "Sign out");

    tiles.at(1)->click();
    // Polls until the selection has gone through the state, then checks that the tiles and the
    // sidebar title followed it.
    ASSERT_TRUE(eventually([&] {
        return view->state()->currentServer() && view->state()->currentServer()->server &&
               view->state()->currentServer()->server->id == second;
    }));
    EXPECT_FALSE(tiles.at(0)->isSelected());
    EXPECT_TRUE(tiles.at(1)->isSelected());
    EXPECT_EQ(view->sidebar()->titleLabel()->text(), "beta");

    // The selected tile is outlined in white over the soft accent.
    const QImage selected = tiles.at(1)->grab().toImage();
    const QImage plain = tiles.at(0)->grab().toImage();
    // Pixel (22, 8) lies inside the tile below the outline, so it shows the plain fill for each
    // state.
    EXPECT_EQ(plain.pixelColor(22, 8), Theme::input());
    EXPECT_EQ(selected.pixelColor(22, 8), Theme::accentSoft());
    // Along the top edge the outline, 2 points wide and all inside the tile,
    // lightens the fill.
    for (int y : {0, 1})
        EXPECT_GT(selected.pixelColor(22, y).lightness(), Theme::accentSoft().lightness() + 40)
            << y;
    EXPECT_EQ(selected.pixelColor(22, 2), Theme::accentSoft());
    // The unselected tile's top row stays within 10 of its fill, meaning no outline.
    EXPECT_LT(plain.pixelColor(22, 0).lightness(), Theme::input().lightness() + 10);
}

TEST_F(MainViewLive, CreateAlertKeepsCancelledTextAndAlwaysClearsOnCreate)
{
    // The plus offers creating or joining; this picks creating.
    view->rail()->createButton()->click();
    // Hides the menu the click opened, then triggers its first action, the create entry, directly.
    view->rail()->createMenu()->hide();
    view->rail()->createMenu()->actions().first()->trigger();
    EXPECT_TRUE(view->showCreateWorkspace());
    ASSERT_NE(view->createWorkspaceAlert(), nullptr);
    EXPECT_EQ(view->createWorkspaceAlert()->windowTitle(), "Create workspace");
    EXPECT_EQ(alertField()->placeholderText(), "Workspace name");
    EXPECT_NE(buttonNamed(view->createWorkspaceAlert(), "Create"), nullptr);

    // Cancel keeps what was typed for the next opening.
    QTest::keyClicks(alertField(), QStringLiteral("  Draft"));
    // The stored name mirrors the field untouched, leading spaces included.
    EXPECT_EQ(view->createWorkspaceName(), "  Draft");
    press(view->createWorkspaceAlert(), "Cancel");
    EXPECT_FALSE(view->showCreateWorkspace());
    EXPECT_EQ(view->createWorkspaceName(), "  Draft");
    // The plus offers creating or joining; this picks creating.
    view->rail()->createButton()->click();
    view->rail()->createMenu()->hide();
    view->rail()->createMenu()->actions().first()->trigger();
    ASSERT_NE(view->createWorkspaceAlert(), nullptr);
    EXPECT_EQ(alertField()->text(), "  Draft");

    // Create trims spaces and tabs, clears the field and selects the new workspace.
    alertField()->setText(QStringLiteral(" \t Team X \t "));
    press(view->createWorkspaceAlert(), "Create");
    EXPECT_EQ(view->createWorkspaceName(), "");
    EXPECT_FALSE(view->showCreateWorkspace());
    ASSERT_TRUE(eventually([&] {
        return view->state()->currentSummary() &&
               view->state()->currentSummary()->name == QLatin1String("Team X");
    }));

    // Only spaces: the field is cleared and nothing is sent.
    // The plus offers creating or joining; this picks creating.
    view->rail()->createButton()->click();
    view->rail()->createMenu()->hide();
    view->rail()->createMenu()->actions().first()->trigger();
    EXPECT_EQ(alertField()->text(), "");
    // Trimmed to nothing, so no workspace is created and the field is still cleared.
    alertField()->setText(QStringLiteral("   "));
    press(view->createWorkspaceAlert(), "Create");
    EXPECT_EQ(view->createWorkspaceName(), "");
    // The plus offers creating or joining; this picks creating.
    view->rail()->createButton()->click();
    view->rail()->createMenu()->hide();
    view->rail()->createMenu()->actions().first()->trigger();
    alertField()->setText(QStringLiteral("Zed"));
    press(view->createWorkspaceAlert(), "Create");
    ASSERT_TRUE(eventually([&] { return workspaceNames().contains("Zed"); }));
    // Three names in creation order, with no blank-named workspace from the all-space attempt, and
    // no error recorded.
    EXPECT_EQ(workspaceNames(), (QStringList{"Acme", "Team X", "Zed"}));
    EXPECT_FALSE(view->state()->lastError().has_value());
}

TEST(MainViewText, CreateTrimsOnlySpacesAndTabs)
{
    // Only spaces and tabs are trimmed. A newline at either end stops trimming, so "\n Acme \n"
    // comes back unchanged. Inner spaces stay, so " a b " gives "a b".
    const std::pair<QString, QString> cases[] = {
        {"  Acme  ", "Acme"},         {"\tAcme\t", "Acme"}, {" \t ", ""},
        {"\n Acme \n", "\n Acme \n"}, {" a b ", "a b"},     {"", ""},
    };
    for (const auto &[typed, sent] : cases)
        EXPECT_EQ(MainView::trimmedWorkspaceName(typed), sent) << typed.toStdString();
}

TEST_F(MainViewLive, ErrorAlertShowsTheCurrentErrorAndClearsItHoweverItCloses)
{
    Channel missing;
    missing.id = QStringLiteral("no-such-channel");
    missing.name = QStringLiteral("ghost");
    // Deleting a channel id the server does not have ends in an error, which opens the alert.
    view->state()->deleteChannel(missing);
    ASSERT_TRUE(eventually([&] { return view->errorAlert() != nullptr; }));
    QMessageBox *alert = view->errorAlert();
    EXPECT_EQ(alert->windowTitle(), "Error");
    ASSERT_TRUE(view->state()->lastError().has_value());
    EXPECT_EQ(alert->informativeText(), *view->state()->lastError());
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), "OK");

    // A failure while it is open: the alert shows the newer text.
    view->state()->createWorkspace(QStringLiteral("   "));
    // deleteCategory with an unknown id fails while the alert is open. The wait then requires the
    // alert to follow the latest lastError, not keep its first text.
    view->state()->deleteCategory(QStringLiteral("no-such-category"));
    ASSERT_TRUE(eventually([&] {
        return view->errorAlert() &&
               view->errorAlert()->informativeText() == view->state()->lastError().value_or("");
    }));

    // Closing with OK must clear the stored error.
    press(view->errorAlert(), "OK");
    EXPECT_FALSE(view->state()->lastError().has_value());

    // A further failure shows the alert again; Escape also clears it.
    view->state()->deleteChannel(missing);
    ASSERT_TRUE(eventually([&] { return view->errorAlert() != nullptr; }));
    // Escape may delete the box, so it is tracked through a QPointer.
    QPointer<QMessageBox> again(view->errorAlert());
    QTest::keyClick(again, Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return again.isNull() || !again->isVisible(); }));
    EXPECT_FALSE(view->state()->lastError().has_value());
}

TEST_F(MainViewLive, SidebarRequestsReachTheLayoutAndWhatsNewOpens)
{
    QMenu *menu = view->sidebar()->userBar()->menu();
    QAction *whatsNew = nullptr;
    // Finds the menu entry by its visible text; if several matched, the last would be kept.
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String("What's new"))
            whatsNew = action;
    ASSERT_NE(whatsNew, nullptr);
    whatsNew->trigger();
    EXPECT_TRUE(view->showChangelog());
    ASSERT_NE(view->changelogSheet(), nullptr);
    EXPECT_TRUE(view->changelogSheet()->isVisible());
    // Window-modal, so it blocks only the main window.
    EXPECT_EQ(view->changelogSheet()->windowModality(), Qt::WindowModal);

    // The sheet's own close clears the request.
    QPointer<QDialog> sheet(view->changelogSheet());
    // The sheet is deleted after its own reject and the request flag goes false.
    sheet->reject();
    ASSERT_TRUE(eventually([&] { return sheet.isNull(); }));
    EXPECT_FALSE(view->showChangelog());

    // Clearing the request closes the sheet.
    view->setShowChangelog(true);
    QPointer<QDialog> reopened(view->changelogSheet());
    ASSERT_FALSE(reopened.isNull());
    // Clearing the request deletes the open sheet.
    view->setShowChangelog(false);
    ASSERT_TRUE(eventually([&] { return reopened.isNull(); }));

    // The other requests are only recorded for now.
    QSignalSpy search(view.get(), &MainView::showSearchChanged);
    view->sidebar()->searchButton()->click();
    EXPECT_TRUE(view->showSearch());
    EXPECT_EQ(search.count(), 1);
    view->sidebar()->workspaceSettingsButton()->click();
    EXPECT_TRUE(view->showWorkspace());
}

TEST_F(MainViewLive, TabGoesDownTheRailThenDownTheSidebar)
{
    // The window must be active for key clicks to move focus between its widgets.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(eventually([&] { return !view->rail()->tiles().isEmpty(); }));
    view->rail()->tiles().first()->setFocus(Qt::TabFocusReason);
    const auto tab = [] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(tab(), view->rail()->createButton());
    EXPECT_EQ(tab(), view->rail()->signOutButton());
    EXPECT_EQ(tab(), view->sidebar()->workspaceSettingsButton());
    EXPECT_EQ(tab(), view->sidebar()->inviteButton());
    EXPECT_EQ(tab(), view->sidebar()->searchButton());
    // Then the first section's toggle, and the channel rows below it.
    QWidget *next = tab();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->objectName(), "sectionToggle");
    bool reachedRow = false;
    // Allows up to six more Tab presses to get from the toggle to the first channel row, whatever
    // lies between them.
    for (int i = 0; i < 6 && !reachedRow; ++i)
        reachedRow = tab()->objectName() == QLatin1String("channelRow");
    EXPECT_TRUE(reachedRow);
}

TEST_F(MainViewLive, SignOutEndsTheSession)
{
    view->rail()->signOutButton()->click();
    // The sign-out click ends the session asynchronously, so it is polled.
    ASSERT_TRUE(eventually([&] { return !auth->session().has_value(); }));
}

TEST(WorkspaceTileInitial, FirstGraphemeUpperCased)
{
    // An empty name gives "?". An emoji, a two-symbol flag and a letter with a combining accent
    // each stay whole, so the initial is a full grapheme, upper-cased where it has case: "e" plus
    // a combining acute gives "E" plus the same accent.
    const std::pair<QString, QString> cases[] = {
        {"", "?"},
        {"acme", "A"},
        {"Zed", "Z"},
        {QString::fromUtf8("élan"), QString::fromUtf8("É")},
        {QString::fromUtf8("😀 fun"), QString::fromUtf8("😀")},
        {QString::fromUtf8("🇩🇪 team"), QString::fromUtf8("🇩🇪")},
        {QString::fromUtf8("e\u0301cole"), QString::fromUtf8("E\u0301")},
    };
    for (const auto &[name, initial] : cases)
        EXPECT_EQ(WorkspaceTile::initialOf(name), initial) << name.toStdString();
}

// The update check waits for the bootstrap, even when the layout appears a
// second time while the bootstrap is still loading.
TEST(MainViewStartUp, UpdateCheckRunsOnlyAfterBootstrapFinished)
{
    FakeHttpServer http;
    // Login gets a canned success, so no real server is needed.
    http.route("POST", QStringLiteral("/api/v1/auth/login"),
               FakeHttpResponse::json(
                   200,
                   R"({"access_token":"a","refresh_token":"r","user_id":"u1",)"
                   R"("username":"ann","role":"member","expires_at":"2030-01-01T00:00:00Z"})"));
    // The workspace list request is held, so the bootstrap cannot finish until it is released.
    http.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::held());
    // The feed reports the same version as the checker, so a check finds nothing newer.
    http.route("GET", QStringLiteral("/feed.json"),
               FakeHttpResponse::json(200, R"({"version":"1.0","url":"https://example.org"})"));
    AuthStore auth(std::make_unique<MemorySecretBackend>());
    QCoro::waitFor(auth.login(http.baseUrl(), QStringLiteral("a@b.c"), QStringLiteral("pw")));
    ASSERT_TRUE(auth.session().has_value());

    auto *updates = new UpdateChecker(QUrl(http.baseUrl() + QStringLiteral("/feed.json")),
                                      QStringLiteral("1.0"));
    MainView view(&auth, updates);
    view.show();
    // One held request means the bootstrap has started and is parked on the workspace list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 8000));
    // Shown again while the workspace list is still loading.
    view.hide();
    view.show();
    // Gives a wrongly started fetch 300 ms to reach the server before the count is read.
    QTest::qWait(300);
    EXPECT_EQ(http.count("GET", QStringLiteral("/feed.json")), 0);
    EXPECT_FALSE(view.isLoaded());

    // The spy must exist before release, because finishing the bootstrap starts the check.
    QSignalSpy checked(updates, &UpdateChecker::checked);
    // An empty workspace list completes the bootstrap.
    http.release(FakeHttpResponse::json(200, R"({"data":[]})"));
    ASSERT_TRUE(checked.wait(8000));
    EXPECT_TRUE(view.isLoaded());
    // Exactly one fetch, even though the view was shown twice.
    EXPECT_EQ(http.count("GET", QStringLiteral("/feed.json")), 1);
}

} // namespace
