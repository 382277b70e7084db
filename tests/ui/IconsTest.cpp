/*
 * Checks Icons::pixmap, which renders a named symbol into a square pixmap in a given colour and
 * size, and Icons::has, which says whether a name is known. The tests count opaque pixels near the
 * requested colour to show that something was drawn and that nothing else was. A parameterised
 * suite repeats this for each name in everySymbol, and an optional case paints all of them on one
 * sheet.
 */
#include "ui/Icons.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <iterator>

#include <gtest/gtest.h>

namespace {

// Counts pixels with alpha above 200 whose RGB equals the colour exactly; rgb() ignores alpha, and
// softer antialiased edges are skipped.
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
    // No opaque black pixel shows that the symbol is drawn only in the requested colour.
    EXPECT_EQ(pixelsOfColour(image, Qt::black), 0);
}

TEST(Icons, UnknownSymbolDrawsNothing)
{
    EXPECT_FALSE(Icons::has(QStringLiteral("no.such.symbol")));
    // An unknown name gives a fully transparent pixmap instead of failing.
    const QImage image = Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::red, 16).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
}

TEST(Icons, HighDensityPixmapKeepsItsLogicalSize)
{
    // At scale 2.0 the pixmap holds 32×32 device pixels but reports 16×16 logical pixels.
    const QPixmap pixmap = Icons::pixmap(QStringLiteral("xmark"), Qt::white, 16, 2.0);
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(16, 16));
}

// Every symbol the screens ask for by name.
const char *const everySymbol[] = {
    "plus",
    "power",
    "gearshape",
    "ellipsis",
    "number",
    "speaker.wave.2",
    "speaker.wave.2.fill",
    "speaker.slash.fill",
    "paperclip",
    "photo",
    "arrow.down.circle",
    "xmark",
    "xmark.circle.fill",
    "mic.fill",
    "mic.slash.fill",
    "video.fill",
    "video.slash.fill",
    "phone.fill",
    "phone.down.fill",
    "rectangle.on.rectangle",
    "rectangle.slash",
    "sidebar.left",
    "sidebar.right",
    "arrow.up.left.and.arrow.down.right",
    "display",
    "macwindow",
    "magnifyingglass",
    "person.crop.circle",
    "pip",
    "arrow.down",
    "lock",
};

class EverySymbol : public ::testing::TestWithParam<const char *> {};

TEST_P(EverySymbol, DrawsAVisibleShapeOnlyInTheColourAskedFor)
{
    const QString name = QString::fromLatin1(GetParam());
    ASSERT_TRUE(Icons::has(name));
    // Two different colours are used, so a symbol drawn in a fixed colour fails for at least one
    // of them.
    for (const QColor colour : {QColor(0x2B, 0xAC, 0x76), QColor(0xE0, 0x40, 0x40)}) {
        const QImage image = Icons::pixmap(name, colour, 24).toImage();
        int inColour = 0;
        int otherOpaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Semi-transparent edge pixels, below alpha 200, are left out of both counts.
                if (pixel.alpha() < 200)
                    continue;
                // The distance is the sum of the channel differences. Up to 6 allows for blending;
                // a pixel 2 off in each channel still counts as the requested colour.
                const int distance = qAbs(pixel.red() - colour.red()) +
                                     qAbs(pixel.green() - colour.green()) +
                                     qAbs(pixel.blue() - colour.blue());
                if (distance <= 6)
                    ++inColour;
                else
                    ++otherOpaque;
            }
        // Even the smallest symbol (three dots) covers more than 20 opaque pixels.
        EXPECT_GT(inColour, 20) << GetParam();
        EXPECT_EQ(otherOpaque, 0) << GetParam();
    }
}

// Creates one test for each name in everySymbol.
INSTANTIATE_TEST_SUITE_P(Icons, EverySymbol, ::testing::ValuesIn(everySymbol));

TEST(Icons, ContactSheetOfEverySymbol)
{
    // A picture of the whole set side by side, to judge the line style by eye.
    const QString dir = qEnvironmentVariable("CORVALEN_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "CORVALEN_SCREENSHOT_DIR not set";
    // Each 24 px icon sits 8 px inside a 40 px cell. With 31 symbols and 8 columns, the row count
    // is rounded up to (31 + 7) / 8 = 4, giving a 320×160 sheet.
    const int cell = 40;
    const int columns = 8;
    const int count = int(std::size(everySymbol));
    QImage sheet(columns * cell, ((count + columns - 1) / columns) * cell, QImage::Format_ARGB32);
    // A dark fill so that the white icons show up.
    sheet.fill(QColor(0x1E, 0x1F, 0x24));
    QPainter painter(&sheet);
    for (int i = 0; i < count; ++i)
        painter.drawPixmap((i % columns) * cell + 8, (i / columns) * cell + 8,
                           Icons::pixmap(QString::fromLatin1(everySymbol[i]), Qt::white, 24));
    painter.end();
    // Creates the folder if it does not exist yet.
    QDir().mkpath(dir);
    EXPECT_TRUE(sheet.save(QDir(dir).filePath(QStringLiteral("icons.png"))));
}

} // namespace
