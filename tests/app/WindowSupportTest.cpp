#include "app/WindowSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace WindowSupport;

namespace {

// Two screens side by side: a laptop panel and a larger external monitor to
// its right, each with a menu-bar-like strip taken from the visible area.
const QRect kLaptop(0, 0, 1440, 900);
const QRect kMonitor(1440, -200, 2560, 1440);

struct ActiveScreenCase {
    const char *name;
    QList<QRect> frames;
    QPoint cursor;
    int mainIndex;
    int expected;
};

class ActiveScreen : public ::testing::TestWithParam<ActiveScreenCase> {};

TEST_P(ActiveScreen, PicksScreenUnderCursorThenMainThenFirst)
{
    const ActiveScreenCase &c = GetParam();
    EXPECT_EQ(chooseActiveScreen(c.frames, c.cursor, c.mainIndex), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveScreen,
    ::testing::Values(
        ActiveScreenCase{"CursorOnSecondary", {kLaptop, kMonitor}, {2000, 300}, 0, 1},
        ActiveScreenCase{"CursorOnFirst", {kLaptop, kMonitor}, {10, 10}, 1, 0},
        ActiveScreenCase{"CursorOffEveryScreenUsesMain", {kLaptop, kMonitor}, {-500, -500}, 1, 1},
        ActiveScreenCase{"NoMainUsesFirst", {kLaptop, kMonitor}, {-500, -500}, -1, 0},
        // Overlapping frames (mirrored displays): the system's order decides.
        ActiveScreenCase{
            "OverlapTakesEarlier", {kMonitor, QRect(1440, 0, 800, 600)}, {1500, 10}, -1, 0},
        ActiveScreenCase{"NoScreens", {}, {0, 0}, 0, -1}),
    [](const auto &info) { return std::string(info.param.name); });

struct FitCase {
    const char *name;
    QSize current;
    QRect visible;
    QRect expected;
};

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, ClampsAndCentres)
{
    const FitCase &c = GetParam();
    EXPECT_EQ(fitOnScreen(c.current, c.visible), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fit,
    ::testing::Values(
        // The initial size fits a laptop's visible frame and is centred on it.
        FitCase{"InitialOnLaptop", kInitialSize, QRect(0, 33, 1512, 949),
                QRect(156, 97, 1200, 820)},
        // Centred on the secondary screen's own visible frame.
        FitCase{"OnSecondaryScreen", kInitialSize, QRect(1440, -200, 2560, 1440),
                QRect(2120, 110, 1200, 820)},
        // A window smaller than the minimum is raised to it.
        FitCase{"RaisedToMinimum", QSize(600, 400), QRect(0, 0, 1920, 1080),
                QRect(420, 200, 1080, 680)},
        // An enlarged window keeps its size while it fits with the margins...
        FitCase{"EnlargedKept", QSize(1700, 1000), QRect(0, 0, 1920, 1080),
                QRect(110, 40, 1700, 1000)},
        // ...and is lowered to the visible frame minus 40 × 60 when it does not.
        FitCase{"EnlargedClamped", QSize(1910, 1070), QRect(0, 0, 1920, 1080),
                QRect(20, 30, 1880, 1020)},
        // A screen below 1120 × 740 leaves the window under its minimum size.
        FitCase{"SmallScreen", kInitialSize, QRect(0, 0, 1024, 700), QRect(20, 30, 984, 640)}),
    [](const auto &info) { return std::string(info.param.name); });

// The minimum is the content's: a menu bar inside the window adds to it.
TEST(Fit, MinimumLeavesTheContentItsSizeBelowAMenuBar)
{
    EXPECT_EQ(fitOnScreen(QSize(600, 400), QRect(0, 0, 1920, 1080), QSize(0, 24)),
              QRect(420, 188, 1080, 704));
    EXPECT_EQ(fitOnScreen(kInitialSize + QSize(0, 24), QRect(0, 0, 1920, 1080), QSize(0, 24)),
              QRect(360, 118, 1200, 844));
}

// A window closed before the bring-forward timer fired comes back; a widget
// that was never on screen is not one of the program's windows.
TEST(ForwardWindow, WindowClosedBeforeItRunsComesBack)
{
    QWidget never;
    never.resize(2000, 1500);
    QWidget window;
    window.resize(kInitialSize);
    window.show();
    window.close();
    ASSERT_FALSE(window.isVisible());
    bringForward();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(never.isVisible());
}

TEST(ForwardWindow, LargestFocusableWinsEarlierOnTies)
{
    EXPECT_EQ(chooseForwardWindow(
                  {{QSize(300, 200), true}, {QSize(1200, 820), true}, {QSize(820, 1200), true}}),
              1);
    EXPECT_EQ(chooseForwardWindow({{QSize(2000, 2000), false}, {QSize(100, 100), true}}), 1);
}

TEST(ForwardWindow, NoFocusableTakesFirstAndNoneStops)
{
    EXPECT_EQ(chooseForwardWindow({{QSize(100, 100), false}, {QSize(900, 900), false}}), 0);
    EXPECT_EQ(chooseForwardWindow({}), -1);
}

// The rule applied to a real window on the platform's own screen.
TEST(PositionOnPrimary, FitsRealWindowOnItsScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QWidget window;
    window.resize(kInitialSize);
    positionOnPrimary(&window);
    EXPECT_EQ(window.geometry(), fitOnScreen(kInitialSize, screen->availableGeometry()));
    EXPECT_EQ(activeScreen(), screen);
}

} // namespace
