// The whole signed-in window with the demo workspace, in both appearances,
// with the sidebar's menus and the alerts; saves the pictures when
// CORVALEN_SCREENSHOT_DIR names a folder (the README's come from here).
#include "MainViewFixture.h"

#include "theme/Theme.h"
#include "ui/rail/RailButton.h"
#include "ui/rail/WorkspaceRail.h"
#include "ui/sidebar/MemberRow.h"
#include "ui/sidebar/SectionHeader.h"
#include "ui/sidebar/SidebarSection.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/sidebar/UserBar.h"

#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace {

// Each instance runs with one appearance choice from the parameter.
class WindowScreenshot : public MainViewFixture,
                         public ::testing::WithParamInterface<AppearanceController::Choice> {
protected:
    WindowScreenshot() : MainViewFixture(LocalServer::Options{true, {}, {}}) {}

    void SetUp() override
    {
        // The base setup runs first; the appearance is set before the window opens so it is drawn
        // in that appearance from the start.
        MainViewFixture::SetUp();
        AppearanceController::instance().setChoice(GetParam());
        ASSERT_NE(open(QStringLiteral("demo@corvalen.local"), QStringLiteral("corvalen-demo")),
                  nullptr);
        // The signed-in user is listed online once the socket's presence arrived.
        ASSERT_TRUE(eventually([&] {
            // Scans the member rows for the demo user and passes once that row reports online;
            // until the socket's presence arrives it is offline.
            for (const MemberRow *row : view->sidebar()->memberRows())
                if (row->member().username == QStringLiteral("demo"))
                    return MemberRow::isOnline(row->member());
            return false;
        }));
        // A short pause lets pending drawing finish before any grab.
        QTest::qWait(50);
    }
    void TearDown() override
    {
        // The appearance controller is global, so it is reset to keep other tests in the system
        // appearance.
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }

    QString suffix() const
    {
        return GetParam() == AppearanceController::Choice::Dark ? QStringLiteral("dark")
                                                                : QStringLiteral("light");
    }

    // The window with `overlay` drawn over it at its place (a popup menu) or,
    // without a place, centred near the top (an alert).
    QImage compose(QWidget *overlay, std::optional<QPoint> at = std::nullopt)
    {
        // Popups and alerts are separate windows that view->grab does not capture, so they are
        // grabbed alone and painted on.
        QImage image = view->grab().toImage();
        if (!overlay)
            return image;
        QPainter painter(&image);
        if (!at) {
            // Without a position the picture is dimmed with black at alpha 70, and the overlay
            // centred 60 px from the top: a 1200-wide window and 400-wide alert give x = 400.
            painter.fillRect(image.rect(), QColor(0, 0, 0, 70));
            at = QPoint((image.width() - overlay->width()) / 2, 60);
        }
        painter.drawPixmap(*at, overlay->grab());
        return image;
    }

    void save(const QImage &image, const QString &name)
    {
        const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // Names come out as window-<name>-dark.png or window-<name>-light.png.
        image.save(QDir(dir).filePath(QStringLiteral("window-%1-%2.png").arg(name, suffix())));
    }
};

TEST_P(WindowScreenshot, WholeWindowDrawsEachColumnOnItsBackground)
{
    const QImage image = compose(nullptr);
    save(image, QStringLiteral("main"));
    // Rail, sidebar and chat columns, each on its theme colour.
    EXPECT_EQ(image.pixelColor(2, 400), Theme::sidebar());
    EXPECT_EQ(image.pixelColor(58 + 2, 30), Theme::sidebar());
    EXPECT_EQ(image.pixelColor(700, 400), Theme::bg());
    // The user bar's top line.
    const int barTop = view->sidebar()->userBar()->mapTo(view.get(), QPoint(0, 0)).y();
    // The bar's top row, 100 px into the sidebar, must be the border colour.
    EXPECT_EQ(image.pixelColor(58 + 100, barTop), Theme::border());
}

TEST_P(WindowScreenshot, SidebarMenusAndAlerts)
{
    // The user menu.
    QMenu *menu = view->sidebar()->userBar()->menu();
    const QPoint userMenuAt = view->sidebar()->userBar()->menuButton()->mapTo(view.get(), QPoint());
    // Popping up lays the menu out and gives it a size; its position in the picture is set in
    // compose.
    menu->popup(view->mapToGlobal(QPoint(0, 0)));
    QTest::qWait(20);
    // Puts the menu's bottom at the button's top and its right edge 22 px right of the button's
    // left: a button at (230, 650) and a 200 by 120 menu give (52, 530).
    save(
        compose(menu, QPoint(userMenuAt.x() - menu->width() + 22, userMenuAt.y() - menu->height())),
        QStringLiteral("user-menu"));
    menu->hide();

    // A category's menu, for the demo's owner.
    SidebarSection *category = view->sidebar()->sections().first();
    const QList<QToolButton *> menus = category->header()->findChildren<QToolButton *>();
    // With no menu button in the first category's header the category picture is skipped, not
    // failed.
    if (!menus.isEmpty()) {
        QMenu *categoryMenu = menus.first()->menu();
        categoryMenu->popup(view->mapToGlobal(QPoint(0, 0)));
        QTest::qWait(20);
        const QPoint at = menus.first()->mapTo(view.get(), QPoint(0, menus.first()->height()));
        save(compose(categoryMenu, at), QStringLiteral("category-menu"));
        categoryMenu->hide();
    }

    // The plus offers creating or joining; this picks creating.
    view->rail()->createButton()->click();
    // The plus opens a menu; hiding it and triggering its first action picks creating with no
    // popup left over the picture.
    view->rail()->createMenu()->hide();
    view->rail()->createMenu()->actions().first()->trigger();
    ASSERT_NE(view->createWorkspaceAlert(), nullptr);
    view->createWorkspaceAlert()->setTextValue(QStringLiteral("Design team"));
    QTest::qWait(20);
    save(compose(view->createWorkspaceAlert()), QStringLiteral("create-alert"));
    view->createWorkspaceAlert()->reject();
    // The typed name stays readable after the alert is rejected.
    EXPECT_EQ(view->createWorkspaceName(), "Design team");

    Channel missing;
    missing.id = QStringLiteral("no-such-channel");
    // A channel id that does not exist makes the delete fail, which is what opens the error alert.
    view->state()->deleteChannel(missing);
    ASSERT_TRUE(eventually([&] { return view->errorAlert() != nullptr; }));
    QTest::qWait(20);
    save(compose(view->errorAlert()), QStringLiteral("error-alert"));
    view->errorAlert()->reject();
}

INSTANTIATE_TEST_SUITE_P(Appearances, WindowScreenshot,
                         ::testing::Values(AppearanceController::Choice::Dark,
                                           AppearanceController::Choice::Light),
                         [](const auto &info) {
                             // Names the instances Dark and Light instead of by index.
                             return info.param == AppearanceController::Choice::Dark
                                        ? std::string("Dark")
                                        : std::string("Light");
                         });

} // namespace
