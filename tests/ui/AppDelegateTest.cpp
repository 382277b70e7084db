/*
 * Tests how the app delegate brings up its main window and how the main menu is built and routed.
 * Each case builds an AppDelegate, or a bare MainWindow, over an AuthStore that keeps secrets in
 * memory. Launch tests then wait for work that happens only after the first frame is painted: a
 * setting is written, and quit-on-close is decided. Size checks use WindowSupport's constants,
 * adding the window chrome or the menu-bar height, because those constants describe the content
 * area. Menu tests install MainMenu on a bar and find its items by their visible text.
 */
#include "MemorySecretBackend.h"

#include "app/WindowSupport.h"
#include "core/AuthStore.h"
#include "entry/AppDelegate.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include "ui/RootView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(AppDelegate, LaunchShowsOneWindowWithTitleSizesAndRestoringView)
{
    // Reads the NSQuitAlwaysKeepsWindows key from the app's native user settings anew on each
    // call, so the wait at the end sees the value as soon as it is written.
    const auto keepsWindows = [] {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvalen"),
                         QStringLiteral("Corvalen"))
            .value(QStringLiteral("NSQuitAlwaysKeepsWindows"));
    };
    // The key is removed first so that a value left by an earlier run cannot satisfy the final
    // wait; the assert confirms the removal.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvalen"),
              QStringLiteral("Corvalen"))
        .remove(QStringLiteral("NSQuitAlwaysKeepsWindows"));
    ASSERT_FALSE(keepsWindows().isValid());
    // Construction alone creates the AuthStore but no window; the window appears only once
    // applicationDidFinishLaunching runs.
    AppDelegate delegate(std::make_unique<MemorySecretBackend>());
    EXPECT_NE(delegate.auth(), nullptr);
    EXPECT_EQ(delegate.window(), nullptr);
    delegate.applicationDidFinishLaunching();
    MainWindow *window = delegate.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvalen"));
    // Placed with the window rule on the (only) screen.
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected geometry is worked out with the same rule the delegate uses: the initial
    // content size plus the chrome, fitted into the screen's available area, with the chrome
    // passed along.
    const QSize chrome = WindowSupport::chromeSize(window);
    EXPECT_EQ(window->geometry(),
              WindowSupport::fitOnScreen(WindowSupport::kInitialSize + chrome, visible, chrome));
    EXPECT_EQ(window->rootView()->phase(), RootView::Phase::Restoring);

    // Written once the first frame is on screen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keepsWindows() == QVariant(false); }, 5000));
}

// quitOnLastWindowClosed is forced off first, so only the delegate can turn it back on; with no
// tray, closing the window has to end the app.
TEST(AppDelegate, WithoutATrayClosingTheWindowQuits)
{
    // The offscreen platform has no system tray, like a bare X server.
    QApplication::setQuitOnLastWindowClosed(false);
    AppDelegate delegate(std::make_unique<MemorySecretBackend>());
    delegate.applicationDidFinishLaunching();
    // Decided once the window's first frame is on screen.
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::quitOnLastWindowClosed(); }, 5000));
    EXPECT_EQ(delegate.tray(), nullptr);
}

TEST(AppDelegate, ClosedWindowIsKeptAndShownAgain)
{
    AppDelegate delegate(std::make_unique<MemorySecretBackend>());
    delegate.showWindow();
    QPointer<MainWindow> window = delegate.window();
    RootView *root = window->rootView();
    window->close();
    EXPECT_FALSE(window->isVisible());
    // Flushing deferred deletions shows that close() did not schedule the window's deletion; if it
    // had, the QPointer would now be null and the assert would stop the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(window.isNull());
    // A second showWindow reuses the same window and root view rather than building new ones.
    delegate.showWindow();
    EXPECT_EQ(delegate.window(), window.data());
    EXPECT_EQ(window->rootView(), root);
    EXPECT_TRUE(window->isVisible());
}

TEST(AppDelegate, InitialSizeOnLargeScreenAndMinimumSize)
{
    AuthStore auth(std::make_unique<MemorySecretBackend>());
    MainWindow window(&auth);
    EXPECT_EQ(window.size(), WindowSupport::kInitialSize);
    EXPECT_EQ(window.minimumSize(), WindowSupport::kMinimumSize);
}

// The sizes are the content's: the in-window menu bar comes on top of them.
TEST(AppDelegate, SizesAreTheContentsBelowTheMenuBar)
{
    AuthStore auth(std::make_unique<MemorySecretBackend>());
    MainWindow window(&auth);
    // Installs the menu with three empty callbacks; only the bar's height matters here.
    MainMenu::install(window.menuBar(), {{}, {}, {}});
    // Called after the bar exists so that its height can be added; processEvents then lets the
    // layout settle before the height is read.
    window.applyContentSizes();
    window.show();
    QCoreApplication::processEvents();
    const int bar = window.menuBar()->height();
    ASSERT_GT(bar, 0);
    EXPECT_EQ(window.rootView()->size(), WindowSupport::kInitialSize);
    // For example, with a 24 px bar the root view is exactly kInitialSize and the window is
    // kInitialSize plus 24 px in height; the minimum size grows by the same amount.
    EXPECT_EQ(window.size(), WindowSupport::kInitialSize + QSize(0, bar));
    EXPECT_EQ(window.minimumSize(), WindowSupport::kMinimumSize + QSize(0, bar));
}

// Looks one level deep, through each top-level menu's items, and returns the first item whose text
// matches exactly, or null. Every action on the bar must carry a menu.
QAction *findAction(QMenuBar *bar, const QString &text)
{
    for (QAction *menu : bar->actions())
        for (QAction *item : menu->menu()->actions())
            if (item->text() == text)
                return item;
    return nullptr;
}

TEST(MainMenuTest, ApplicationAndEditItemsWithTheirKeys)
{
    QMenuBar bar;
    int quits = 0;
    // The third callback handles Quit; counting its calls shows that the Quit item is wired to it.
    // The bar holds two menus, the application menu and Edit.
    MainMenu::install(&bar, {{}, {}, [&quits] { ++quits; }});
    ASSERT_EQ(bar.actions().size(), 2);
    EXPECT_EQ(bar.actions().at(1)->text(), QStringLiteral("Edit"));
    // The expected item texts and shortcuts; an empty key sequence means the item has no shortcut.
    const struct {
        const char *text;
        QKeySequence key;
    } items[] = {
        {"About Corvalen", {}},
        {"Hide Corvalen", QKeySequence(Qt::CTRL | Qt::Key_H)},
        {"Quit Corvalen", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    for (const auto &item : items) {
        QAction *action = findAction(&bar, QString::fromUtf8(item.text));
        ASSERT_NE(action, nullptr) << item.text;
        EXPECT_EQ(action->shortcut(), item.key) << item.text;
    }
    findAction(&bar, QStringLiteral("Quit Corvalen"))->trigger();
    EXPECT_EQ(quits, 1);
}

TEST(MainMenuTest, EditActionsReachTheFocusedField)
{
    QWidget window;
    QMenuBar bar(&window);
    // The edit items use none of the callbacks; they act on whatever widget has focus.
    MainMenu::install(&bar, {});
    auto *field = new QLineEdit(QStringLiteral("hello"), &window);
    window.show();
    // The window must be active for focusWidget to report the field.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Clearing the selection first makes sure the selection seen next comes from the Select All
    // item.
    field->deselect();
    findAction(&bar, QStringLiteral("Select All"))->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello"));
    findAction(&bar, QStringLiteral("Cut"))->trigger();
    EXPECT_TRUE(field->text().isEmpty());
    // Undo brings back the text that was cut, which shows the items reach the field's own editing
    // actions.
    findAction(&bar, QStringLiteral("Undo"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("hello"));
    // Without a text field in focus nothing happens.
    field->clearFocus();
    // sendToFocus reports false when no focused widget receives the call.
    EXPECT_FALSE(MainMenu::sendToFocus("selectAll"));
}

} // namespace
