/*
 * Tests MessageRow's static text helpers, its painting and layout, the EditMessageSheet save path,
 * and FileUpload::prepare. The painting tests render a row into an image filled with the panel
 * colour and count exact pixel matches, so their results depend on the Theme colours and the
 * AppearanceController choice. RowBodyColour resets that choice to System after each case. The
 * layout tests compare the targetRect results for the Link and Attachment targets, with fileURL
 * and image callbacks placed in the environment so that no network fetch or real image is
 * involved. Uploads writes real files into a temporary directory that is created fresh for each
 * test.
 */
#include "ui/chat/MessageRow.h"
#include "theme/Theme.h"
#include "ui/chat/EditMessageSheet.h"
#include "ui/chat/FileUpload.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The expected local "HH:mm" of a UTC instant.
QString localClock(int hour, int minute)
{
    // Builds the instant on the same calendar day as every case, so toLocalTime applies the same
    // zone offset that MessageRow::time sees for that instant.
    const QDateTime utc(QDate(2026, 3, 4), QTime(hour, minute), QTimeZone::utc());
    return utc.toLocalTime().toString(QStringLiteral("HH:mm"));
}

// One parsing case: the input string and the UTC hour and minute it should display, turned into
// local time by localClock.
struct TimeCase {
    const char *text;
    int utcHour; // -1: no time shown
    int utcMinute;
};

class MessageTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(MessageTime, EveryRfc3339FormShowsLocalHoursAndMinutes)
{
    const TimeCase &c = GetParam();
    const QString shown = MessageRow::time(QString::fromUtf8(c.text));
    // An input that does not parse must yield an empty QString, not a placeholder. A parsed input
    // must match the local HH:mm of the same UTC instant, so the test holds in any time zone.
    EXPECT_EQ(shown, c.utcHour < 0 ? QString() : localClock(c.utcHour, c.utcMinute)) << c.text;
}

// For example, 05:35:59.5-04:30 plus 4h30 gives 10:05:59.5 UTC, shown as 10:05. The leap second
// must still read 23:59. A missing zone, month 13, hour 25 and a +24:00 offset must all give no
// time.
INSTANTIATE_TEST_SUITE_P(Rfc3339, MessageTime,
                         ::testing::Values(TimeCase{"2026-03-04T10:05:00Z", 10, 5},
                                           TimeCase{"2026-03-04T10:05:00.123Z", 10, 5},
                                           TimeCase{"2026-03-04T10:05:00.123456789Z", 10, 5},
                                           TimeCase{"2026-03-04T12:05:00+02:00", 10, 5},
                                           TimeCase{"2026-03-04T05:35:59.5-04:30", 10, 5},
                                           TimeCase{"2026-03-04t10:05:00z", 10, 5},
                                           TimeCase{"2026-03-04 10:05:00Z", 10, 5},
                                           TimeCase{"2026-03-04T23:59:60Z", 23, 59}, // leap second
                                           TimeCase{"", -1, 0}, TimeCase{"yesterday", -1, 0},
                                           TimeCase{"2026-03-04T10:05:00", -1, 0}, // no zone
                                           TimeCase{"2026-13-04T10:05:00Z", -1, 0},
                                           TimeCase{"2026-03-04T25:05:00Z", -1, 0},
                                           TimeCase{"2026-03-04T10:05:00+24:00", -1, 0}));

// Only a count of exactly 1 takes the singular; 11 shows the rule does not look at the last digit.
TEST(MessageRowTexts, ReplyCounts)
{
    EXPECT_EQ(MessageRow::replyLabel(1), QStringLiteral("1 reply"));
    EXPECT_EQ(MessageRow::replyLabel(2), QStringLiteral("2 replies"));
    EXPECT_EQ(MessageRow::replyLabel(11), QStringLiteral("11 replies"));
}

// authorName uses the third Author field when it is non-empty. It falls back to the second field
// both when the third is an empty string and when it is absent.
TEST(MessageRowTexts, AuthorNameFallsBackToUserName)
{
    EXPECT_EQ(MessageRow::authorName({QStringLiteral("u"), QStringLiteral("bob"),
                                      QStringLiteral("Bob B"), std::nullopt}),
              QStringLiteral("Bob B"));
    EXPECT_EQ(MessageRow::authorName(
                  {QStringLiteral("u"), QStringLiteral("bob"), QString(), std::nullopt}),
              QStringLiteral("bob"));
    EXPECT_EQ(MessageRow::authorName(
                  {QStringLiteral("u"), QStringLiteral("bob"), std::nullopt, std::nullopt}),
              QStringLiteral("bob"));
}

// Builds minimal channel row content with a fixed id, author and a timestamp that MessageRow::time
// accepts, so that only the HTML body varies.
RowContent rowOf(const QString &html)
{
    RowContent c;
    c.id = QStringLiteral("m1");
    c.author = Author{QStringLiteral("u1"), QStringLiteral("maya"), std::nullopt, std::nullopt};
    c.content = html;
    c.createdAt = QStringLiteral("2026-03-04T10:05:00Z");
    return c;
}

// Sizes the image from height(width, env) so the whole row fits, and fills it with the panel
// colour first so that only the row's own drawing differs from the background.
QImage painted(MessageRow &row, int width)
{
    const RowEnvironment env;
    QImage image(width, row.height(width, env), QImage::Format_ARGB32);
    image.fill(Theme::panel());
    QPainter painter(&image);
    row.paint(painter, QPoint(0, 0), width, env);
    return image;
}

// Counts exact ARGB matches only, so blended edge pixels between a glyph and the background never
// count towards a colour.
int pixelsOf(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

// The appearance choice is process-wide, so TearDown puts it back to System; otherwise a failing
// case could leave later tests painting in Light or Dark.
class RowBodyColour : public ::testing::TestWithParam<const char *> {
protected:
    void TearDown() override
    {
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
};

// Full blocks paint solid runs of the body colour: the theme's text colour in
// both appearances (#D1D2D3 in the dark one, as the style block has it).
TEST_P(RowBodyColour, BodyIsPaintedInTheThemeTextAndFollowsASwitch)
{
    // The light colour is resolved from the theme, and the dark one is the fixed style value. Each
    // must be absent from the other appearance's paint.
    const QRgb lightText = Theme::textColor().resolve(Theme::Appearance::Light).rgba();
    const QRgb darkText = 0xFFD1D2D3;
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    MessageRow row(RowStyle::Channel, rowOf(QString::fromUtf8(GetParam())));
    QImage light = painted(row, 500);
    // More than 150 exact pixels means the blocks were drawn in that colour, not merely that a
    // stray pixel happened to match.
    EXPECT_GT(pixelsOf(light, lightText), 150);
    EXPECT_EQ(pixelsOf(light, darkText), 0);

    // The row keeps its document; the next paint takes the new colours.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    // This shows the second paint reuses the same document, so the test checks that a kept
    // document picks up the new appearance.
    ASSERT_TRUE(row.hasDocument());
    const QImage dark = painted(row, 500);
    EXPECT_GT(pixelsOf(dark, darkText), 150);
    EXPECT_EQ(pixelsOf(dark, lightText), 0);
}

// Both bodies must give the same colours, whether the HTML goes through the importer or through
// the plain-text fallback.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RowBodyColour,
    ::testing::Values("<p>\u2588\u2588\u2588\u2588\u2588</p>",
                      // a body the importer cannot take is drawn as plain text
                      "<p>\u2588\u2588\u2588\u2588\u2588</p><link href=\"x.css\">"));

// Compares a row with body text and an attachment to the same row with an empty body, using the
// Link target rect as the body's bounds.
TEST(MessageRowLayout, BodyWithoutTextTakesNoRoom)
{
    RowContent text = rowOf(QStringLiteral("<p>hello</p>"));
    text.attachment = Attachment{QStringLiteral("/files/a/report.pdf"),
                                 QStringLiteral("report.pdf"), QStringLiteral("application/pdf")};
    RowContent alone = text;
    alone.content = QString();
    RowEnvironment env;
    // Maps an attachment path to a local URL and returns nullopt when there is no path; both
    // attachment rects below are asserted non-null under this mapping.
    env.fileURL = [](const std::optional<QString> &path) -> std::optional<QUrl> {
        return path ? std::optional(QUrl(QStringLiteral("http://127.0.0.1") + *path))
                    : std::nullopt;
    };
    MessageRow withText(RowStyle::Channel, text);
    MessageRow fileAlone(RowStyle::Channel, alone);
    const QRect below = withText.targetRect(MessageRow::Target::Attachment, 0, 500, env);
    const QRect under = fileAlone.targetRect(MessageRow::Target::Attachment, 0, 500, env);
    const QRect body = withText.targetRect(MessageRow::Target::Link, 0, 500, env);
    ASSERT_FALSE(below.isNull());
    ASSERT_FALSE(under.isNull());
    EXPECT_GT(body.height(), 10);
    // The file sits where the text would start, a body's height higher.
    EXPECT_EQ(under.top(), body.top());
    // With text, the attachment starts the body's height plus a 3-point gap lower. For example, a
    // 17-point body puts it 20 points below where it sits alone.
    EXPECT_EQ(below.top() - under.top(), body.height() + 3);
    // Leaving out the body must also shrink the estimated height at the same width.
    EXPECT_LT(fileAlone.estimatedHeight(500), withText.estimatedHeight(500));
}

// A picture is drawn within the row's text width as well as within 420 × 280:
// a voice channel's 320-point chat column has far less room than the cap.
TEST(MessageRowLayout, ImagesFitTheTextWidthAndKeepTheirShape)
{
    RowContent content = rowOf(QStringLiteral("<p>look</p>"));
    content.attachment = Attachment{QStringLiteral("/files/a/picture.png"),
                                    QStringLiteral("picture.png"), QStringLiteral("image/png")};
    QSize picture;
    RowEnvironment env;
    env.fileURL = [](const std::optional<QString> &path) -> std::optional<QUrl> {
        return path ? std::optional(QUrl(QStringLiteral("http://127.0.0.1") + *path))
                    : std::nullopt;
    };
    // Returns a blank image of the current case's size, or a null image to stand for one that is
    // still loading.
    env.image = [&](const QUrl &, QSize, Qt::AspectRatioMode) {
        return picture.isEmpty() ? QImage() : QImage(picture, QImage::Format_ARGB32);
    };
    struct Case {
        int rowWidth;
        QSize picture; // empty: still loading (the placeholder)
    };
    // Each picture shape is tried at width 320, where the text width binds, and at 1000, where
    // only the cap binds. The placeholder is tried at 320 and at 120.
    const Case cases[] = {{320, {800, 400}}, {320, {300, 900}},  {320, {}},
                          {120, {}},         {1000, {800, 400}}, {1000, {300, 900}}};
    for (const Case &c : cases) {
        picture = c.picture;
        MessageRow row(RowStyle::Channel, content);
        const QRect text = row.targetRect(MessageRow::Target::Link, 0, c.rowWidth, env);
        const QRect image = row.targetRect(MessageRow::Target::Attachment, 0, c.rowWidth, env);
        const auto name = [&] {
            return std::to_string(c.rowWidth) + " " + std::to_string(c.picture.width()) + "x" +
                   std::to_string(c.picture.height());
        };
        // The rect must be non-empty even at width 120, and must lie horizontally inside the body
        // text rect.
        ASSERT_FALSE(image.isEmpty()) << name();
        EXPECT_GE(image.left(), text.left()) << name();
        EXPECT_LE(image.right(), text.right()) << name();
        EXPECT_LE(image.width(), 420) << name();
        EXPECT_LE(image.height(), 280) << name();
        // With no image, a 180 by 100 shape is expected. For example, 800×400 at width 1000 is
        // held to 420 wide, which gives about 420×210.
        const QSizeF shape = c.picture.isEmpty() ? QSizeF(180, 100) : QSizeF(c.picture);
        EXPECT_NEAR(double(image.width()) / image.height(), shape.width() / shape.height(), 0.03)
            << name();
    }
}

TEST(EditSheet, SavesEscapedTextWithItsLineBreaks)
{
    // editedBody escapes HTML specials, including the ampersand of text that already looks like an
    // entity, and wraps everything in one paragraph.
    EXPECT_EQ(MessageRow::editedBody(QStringLiteral("<b>")), QStringLiteral("<p>&lt;b&gt;</p>"));
    EXPECT_EQ(MessageRow::editedBody(QStringLiteral("a & b")), QStringLiteral("<p>a &amp; b</p>"));
    EXPECT_EQ(MessageRow::editedBody(QStringLiteral("&lt;")), QStringLiteral("<p>&amp;lt;</p>"));
    // Each newline becomes its own break, so the blank line between second and fourth survives as
    // two breaks.
    EXPECT_EQ(MessageRow::editedBody(QStringLiteral("first\nsecond\n\nfourth")),
              QStringLiteral("<p>first<br/>second<br/><br/>fourth</p>"));
    EXPECT_EQ(MessageRow::editedBody(QStringLiteral("  ")), QStringLiteral("<p>  </p>"))
        << "neither trimmed nor refused";

    Message message;
    message.id = QStringLiteral("m1");
    EditMessageSheet sheet(message, QStringLiteral("one"), nullptr);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet.saveButton()->isDefault());
    // Pins how the sheet presents: window-modal, Save as the default button, and a fixed 420 by
    // 120 text field.
    EXPECT_EQ(sheet.field()->size(), QSize(420, 120));
    std::optional<QString> saved;
    // Records the HTML handed to onSave and checks that it belongs to the message the sheet was
    // opened with.
    sheet.onSave = [&](const Message &m, const QString &html) {
        EXPECT_EQ(m.id, QStringLiteral("m1"));
        saved = html;
        return true;
    };
    // Replaces the initial text, so the saved body holds only these lines, escaped and broken the
    // same way as editedBody.
    sheet.field()->setPlainText(QStringLiteral("line one\nline <two>"));
    sheet.saveButton()->click();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, QStringLiteral("<p>line one<br/>line &lt;two&gt;</p>"));
}

class Uploads : public ::testing::Test {
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Encodes a small solid image as JPEG in memory, giving a real decodable picture whose pixel
    // size can be checked after conversion.
    static QByteArray jpeg()
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return bytes;
    }
    QTemporaryDir dir;
};

TEST_F(Uploads, PicturesBecomePngNamedAfterTheFile)
{
    // Only the last extension is replaced, so a dotted name keeps its middle part. The converted
    // data must decode back to the same 8 by 6 size.
    const auto outcome = FileUpload::prepare(write(QStringLiteral("holiday.photo.jpg"), jpeg()));
    ASSERT_TRUE(outcome.file.has_value());
    EXPECT_EQ(outcome.file->filename, QStringLiteral("holiday.photo.png"));
    EXPECT_EQ(outcome.file->mime, QStringLiteral("image/png"));
    EXPECT_TRUE(outcome.file->data.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(outcome.file->data).size(), QSize(8, 6));
}

TEST_F(Uploads, OtherFilesGoAsReadWithTheirRegisteredType)
{
    const auto text = FileUpload::prepare(write(QStringLiteral("notes.txt"), "hello"));
    ASSERT_TRUE(text.file.has_value());
    EXPECT_EQ(text.file->filename, QStringLiteral("notes.txt"));
    EXPECT_EQ(text.file->mime, QStringLiteral("text/plain"));
    EXPECT_EQ(text.file->data, QByteArray("hello"));

    // An extension with no registered type falls back to application/octet-stream.
    const auto unknown = FileUpload::prepare(write(QStringLiteral("blob.zzqx"), "\x01\x02"));
    ASSERT_TRUE(unknown.file.has_value());
    EXPECT_EQ(unknown.file->mime, QStringLiteral("application/octet-stream"));

    // A picture type whose bytes do not decode is sent as it is.
    const auto broken = FileUpload::prepare(write(QStringLiteral("broken.png"), "not a picture"));
    ASSERT_TRUE(broken.file.has_value());
    EXPECT_EQ(broken.file->filename, QStringLiteral("broken.png"));
    EXPECT_EQ(broken.file->data, QByteArray("not a picture"));
}

TEST_F(Uploads, FilesOverTheLimitAreRefusedBeforeReading)
{
    // 101 MB that take no room: the file is sparse and never read.
    const QString path = dir.filePath(QStringLiteral("huge.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(101LL * 1024 * 1024));
    }
    const auto huge = FileUpload::prepare(path);
    EXPECT_FALSE(huge.file.has_value());
    EXPECT_TRUE(huge.error.contains(QStringLiteral("huge.bin"))) << huge.error.toStdString();
    EXPECT_TRUE(huge.error.contains(QStringLiteral("too large")));

    // The second argument overrides the default limit: five bytes against a limit of 4 must be
    // refused with a message.
    const auto small = FileUpload::prepare(write(QStringLiteral("five.txt"), "12345"), 4);
    EXPECT_FALSE(small.file.has_value());
    EXPECT_FALSE(small.error.isEmpty());

    const auto missing = FileUpload::prepare(dir.filePath(QStringLiteral("gone.txt")));
    EXPECT_FALSE(missing.file.has_value());
    EXPECT_TRUE(missing.error.isEmpty()) << "an unreadable file is ignored silently";
}

} // namespace
