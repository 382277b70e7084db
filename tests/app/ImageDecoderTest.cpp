/*
 * Tests ImageDecoder::decode and formatOf on raw bytes. One table of hostile inputs must each come
 * back as a null image with a given Refusal. Well-formed pictures in four formats must decode at
 * sizes fitted to or covering a box. A last check covers the largest accepted side.
 */
#include "app/ImageDecoder.h"

#include "HostileImages.h"

#include <gtest/gtest.h>

namespace {

using HostileImages::encoded;
using Refusal = ImageDecoder::Refusal;

struct HostileCase {
    const char *name;
    // A plain function pointer, so each table row can supply a lambda with no captures.
    QByteArray (*bytes)();
    Refusal refusal;
};

class HostileImage : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImage, IsRefusedWithoutDecoding)
{
    const QByteArray bytes = GetParam().bytes();
    const ImageDecoder::Decoded decoded =
        ImageDecoder::decode(bytes, QSize(840, 560), Qt::KeepAspectRatio);
    EXPECT_TRUE(decoded.image.isNull());
    EXPECT_EQ(decoded.refusal, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileImage,
    ::testing::Values(
        // Qt would render this (the name says .png; the bytes decide).
        HostileCase{"SvgNamedPng", [] { return HostileImages::svg(); }, Refusal::UnknownFormat},
        HostileCase{"Tiff", [] { return encoded(Qt::red, "TIFF"); }, Refusal::UnknownFormat},
        HostileCase{"Mng", [] { return QByteArray("\x8aMNG\r\n\x1a\n\0\0\0\0", 12); },
                    Refusal::UnknownFormat},
        HostileCase{"Xpm", [] { return encoded(Qt::red, "XPM"); }, Refusal::UnknownFormat},
        HostileCase{"Bmp", [] { return encoded(Qt::red, "BMP"); }, Refusal::UnknownFormat},
        HostileCase{"Empty", [] { return QByteArray(); }, Refusal::UnknownFormat},
        // 20000 × 20000: a few KB that would take 1.6 GB of pixels.
        HostileCase{"Png20000Square", [] { return HostileImages::bombPng(20000); },
                    Refusal::TooLarge},
        HostileCase{"Png5000Square", [] { return HostileImages::bombPng(5000); },
                    Refusal::TooLarge},
        HostileCase{"Png4097Wide",
                    [] {
                        // 4097 is one pixel past the largest side, which the last test shows to be
                        // 4096.
                        return encoded(Qt::red, "PNG", {4097, 1});
                    },
                    Refusal::TooLarge},
        HostileCase{"Jpeg5000Tall",
                    [] {
                        // A tall picture is bounded like a wide one: the side limit applies to
                        // each dimension.
                        return encoded(Qt::red, "JPEG", {1, 5000});
                    },
                    Refusal::TooLarge},
        HostileCase{"TruncatedPng",
                    [] {
                        const QByteArray whole = encoded(Qt::red, "PNG", {64, 64});
                        // The expected refusal is Unreadable: the declared 64 × 64 size is well
                        // within bounds, so only the missing data can refuse it.
                        return whole.left(whole.size() / 2);
                    },
                    Refusal::Unreadable},
        HostileCase{"HeaderOnlyJpeg", [] { return QByteArray("\xff\xd8\xff\xe0", 4); },
                    Refusal::TooLarge},
        // Found by the fuzzer: a 6 × 6 frame on a canvas 64,006 pixels wide,
        // which the reader reports as 6 × 6 and decodes at the canvas's size.
        HostileCase{"GifWideCanvas",
                    [] {
                        return QByteArray::fromBase64(
                            "R0lGODlhBvoGAPAAAP//////oyH5BAAAAAAALAAAAAAGAAYAAAIFhI+pywUAOw==");
                    },
                    Refusal::TooLarge}),
    [](const auto &info) { return std::string(info.param.name); });

struct GoodCase {
    const char *format;
    const char *writer;
};

class GoodImage : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodImage, DecodesAtTheSizeShown)
{
    // GIF comes from fixed bytes since Qt cannot write it; the other formats are encoded at 400 ×
    // 200.
    const QByteArray bytes = QByteArray(GetParam().writer) == "GIF"
                                 ? HostileImages::redGif400x200()
                                 : encoded(Qt::red, GetParam().writer, {400, 200});
    EXPECT_EQ(ImageDecoder::formatOf(bytes), QByteArray(GetParam().format));
    // An attachment's box: fitted, never enlarged.
    const auto fitted = ImageDecoder::decode(bytes, QSize(100, 100), Qt::KeepAspectRatio);
    EXPECT_EQ(fitted.refusal, Refusal::None);
    // Scale 100 / 400 = 0.25 gives 100 × 50.
    EXPECT_EQ(fitted.image.size(), QSize(100, 50));
    const auto small = ImageDecoder::decode(bytes, QSize(840, 560), Qt::KeepAspectRatio);
    // 840 × 560 would scale by 2.1, so the picture stays at 400 × 200 instead.
    EXPECT_EQ(small.image.size(), QSize(400, 200));
    // An avatar's box: covered.
    const auto covered = ImageDecoder::decode(bytes, QSize(36, 36), Qt::KeepAspectRatioByExpanding);
    // Covering takes the larger ratio, 36 / 200 = 0.18, so 400 × 200 becomes 72 × 36.
    EXPECT_EQ(covered.image.size(), QSize(72, 36));
    const QColor centre = covered.image.pixelColor(36, 18);
    // Thresholds rather than exact red, since JPEG and WEBP are lossy.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 60);
}

INSTANTIATE_TEST_SUITE_P(Formats, GoodImage,
                         ::testing::Values(GoodCase{"png", "PNG"}, GoodCase{"jpeg", "JPEG"},
                                           GoodCase{"gif", "GIF"}, GoodCase{"webp", "WEBP"}),
                         [](const auto &info) { return std::string(info.param.format); });

TEST(ImageDecoderLimits, ExactlyTheLargestSideIsAccepted)
{
    const auto decoded =
        ImageDecoder::decode(encoded(Qt::red, "PNG", {4096, 2}), QSize(), Qt::KeepAspectRatio);
    EXPECT_EQ(decoded.refusal, Refusal::None);
    EXPECT_EQ(decoded.image.size(), QSize(4096, 2));
}

} // namespace
