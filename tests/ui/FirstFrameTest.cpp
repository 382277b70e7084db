/*
 * Tests FirstFrame::after, which runs a job once after a window's first paint, or after kLatestMs
 * at the latest, and drops the job when the window is destroyed. It also tests AppStyle, which
 * draws its own toolbar overflow chevrons over the application's base style. The job tests count
 * runs through a captured counter. The style tests render icons at 16 px and compare where the
 * opaque pixels sit in two rows to tell which way the arrows point.
 */
#include "MemorySecretBackend.h"

#include "core/AuthStore.h"
#include "ui/AppStyle.h"
#include "ui/FirstFrame.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(FirstFrame, JobRunsOnceAfterTheWindowIsPainted)
{
    QWidget window;
    window.resize(200, 100);
    int runs = 0;
    bool paintedBefore = false;
    window.show();
    // The job is registered after show() yet must not run at once, so runs is still 0 right after.
    FirstFrame::after(&window, [&] {
        ++runs;
        // Records whether the window was exposed at the moment the job ran.
        paintedBefore = window.windowHandle()->isExposed();
    });
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 5000));
    EXPECT_TRUE(paintedBefore);
    // Later exposes do not run it again.
    window.hide();
    window.show();
    QTest::qWait(FirstFrame::kLatestMs + 100);
    EXPECT_EQ(runs, 1);
}

TEST(FirstFrame, JobRunsForAWindowThatIsNeverExposed)
{
    QWidget window;
    int runs = 0;
    // Never shown, as a minimised window is never exposed.
    FirstFrame::after(&window, [&] { ++runs; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, FirstFrame::kLatestMs + 5000));
}

TEST(FirstFrame, JobIsDroppedWithTheWindow)
{
    int runs = 0;
    {
        // The window is destroyed before the job can run; once kLatestMs has passed the count is
        // still 0, so the job goes with its window.
        QWidget window;
        window.show();
        FirstFrame::after(&window, [&] { ++runs; });
    }
    QTest::qWait(FirstFrame::kLatestMs + 100);
    EXPECT_EQ(runs, 0);
}

TEST(FirstFrame, MainWindowGetsItsIconAfterItsFirstFrame)
{
    AuthStore auth(std::make_unique<MemorySecretBackend>());
    MainWindow window(&auth);
    window.show();
    // The icon is set only after the first frame, so the test polls for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.windowIcon().isNull(); }, 5000));
    EXPECT_FALSE(window.windowIcon().pixmap(256).isNull());
}

// The mean column of the opaque pixels in `row` of `icon` drawn at 16 px.
double meanOpaqueColumn(const QIcon &icon, int row)
{
    // Converted to ARGB32 so that qAlpha reads real alpha whatever the pixmap's format.
    const QImage image = icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, row)) > 100) {
            sum += x;
            ++count;
        }
    // -1 when the row has no opaque pixel; callers assert the result is at least 0.
    return count ? sum / count : -1;
}

TEST(AppStyle, DrawsTheOverflowChevronsInTheBarsDirection)
{
    AppStyle style;
    const QIcon ltr = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    ASSERT_FALSE(ltr.isNull());
    EXPECT_EQ(ltr.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
    // ">>": the middle row holds the tips, right of the arms' ends above.
    const double ltrTop = meanOpaqueColumn(ltr, 4);
    const double ltrMiddle = meanOpaqueColumn(ltr, 8);
    ASSERT_GE(ltrTop, 0);
    ASSERT_GE(ltrMiddle, 0);
    EXPECT_GT(ltrMiddle, ltrTop + 1);

    // "<<" in a right-to-left bar.
    QWidget rightToLeft;
    rightToLeft.setLayoutDirection(Qt::RightToLeft);
    // The widget passed as the third argument supplies the right-to-left direction.
    const QIcon rtl =
        style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, &rightToLeft);
    EXPECT_LT(meanOpaqueColumn(rtl, 8), meanOpaqueColumn(rtl, 4) - 1);

    EXPECT_FALSE(style.standardIcon(QStyle::SP_ToolBarVerticalExtensionButton).isNull());
    // Other icons still come from the platform's style.
    EXPECT_FALSE(style.standardIcon(QStyle::SP_MessageBoxWarning).isNull());
}

TEST(AppStyle, KeepsTheStyleTheApplicationWasGiven)
{
    // setStyle returns null for an unknown name. Each AppStyle takes the application's current
    // style as its base, which the two name checks show.
    QStyle *chosen = QApplication::setStyle(QStringLiteral("Windows"));
    ASSERT_NE(chosen, nullptr);
    AppStyle style;
    EXPECT_EQ(style.baseStyle()->name(), QStringLiteral("windows"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    AppStyle fusion;
    EXPECT_EQ(fusion.baseStyle()->name(), QStringLiteral("fusion"));
}

} // namespace
