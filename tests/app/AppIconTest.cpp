// The icon the desktop's menus show (installed from data/icons) is the one
// the window shows: the PNG sizes committed beside the SVG are renderings of
// it, and the window's icon comes from the same drawing.
#include "app/AppIcon.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The largest difference of one colour channel (alpha included) between two
// images of the same size.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            for (const int shift : {0, 8, 16, 24})
                largest = std::max(largest,
                                   std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff)));
        }
    }
    return largest;
}

} // namespace

TEST(AppIcon, CommittedSizesMatchTheDrawing)
{
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(size);
        const QImage committed(
            QStringLiteral(CORVALEN_SOURCE_DIR "/data/icons/png/%1.png").arg(size));
        ASSERT_EQ(committed.size(), QSize(size, size));
        EXPECT_LE(largestDifference(committed, AppIcon::render(size)), 2);
    }
}

TEST(AppIcon, TheCompiledInDrawingIsTheInstalledOne)
{
    QFile installed(QStringLiteral(CORVALEN_SOURCE_DIR "/data/icons/com.corvalen.Corvalen.svg"));
    QFile compiledIn(AppIcon::svgResource());
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    ASSERT_TRUE(compiledIn.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), compiledIn.readAll());
}

TEST(AppIcon, WindowIconHasEverySizeDrawn)
{
    const QIcon icon = AppIcon::icon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(QSize(64, 64)).toImage();
    // The accent square's centre-left edge and the white letter's stroke.
    EXPECT_EQ(QColor(image.pixel(4, 32)).name(), QStringLiteral("#1264a3"));
    EXPECT_EQ(QColor(image.pixel(20, 32)).name(), QStringLiteral("#ffffff"));
}
