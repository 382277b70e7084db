#include "ui/Icons.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

int pixelsOfColour(const QImage &image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && pixel.rgb() == colour.rgb())
                ++count;
        }
    return count;
}

TEST(Icons, KnownSymbolDrawsInTheColourAskedFor)
{
    const QColor green(0x2B, 0xAC, 0x76);
    const QImage image = Icons::pixmap(QStringLiteral("plus"), green, 24).toImage();
    EXPECT_EQ(image.size(), QSize(24, 24));
    EXPECT_GT(pixelsOfColour(image, green), 20);
    EXPECT_EQ(pixelsOfColour(image, Qt::black), 0);
}

TEST(Icons, UnknownSymbolDrawsNothing)
{
    EXPECT_FALSE(Icons::has(QStringLiteral("no.such.symbol")));
    const QImage image = Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::red, 16).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
}

TEST(Icons, HighDensityPixmapKeepsItsLogicalSize)
{
    const QPixmap pixmap = Icons::pixmap(QStringLiteral("xmark"), Qt::white, 16, 2.0);
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(16, 16));
}

} // namespace
