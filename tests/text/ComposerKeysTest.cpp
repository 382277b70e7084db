/*
 * Checks how the composer's editor handles keys and the clipboard. A table of Ctrl shortcuts runs
 * one row per test, each followed by typing "x" to reveal which format was turned on. Other tests
 * pin down which Return presses send, that other Ctrl keys keep their usual editing meaning, and
 * how a paste is split between the image callback and plain text. The last test deletes the
 * controller under a live view and checks that keys, paste and buttons then leave the text
 * untouched.
 */
#include "ComposerFixture.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QToolButton>

namespace {

struct ShortcutCase {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // A null expected means the shortcut must leave no formatting; the test then checks the shape
    // of the HTML instead.
    const char *expected; // after the shortcut, then typing "x"
};

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;

const ShortcutCase shortcutCases[] = {
    {"CtrlB", Qt::Key_B, Ctrl, "<p><strong>x</strong></p>"},
    {"CtrlI", Qt::Key_I, Ctrl, "<p><em>x</em></p>"},
    {"CtrlE", Qt::Key_E, Ctrl, "<p><code>x</code></p>"},
    {"CtrlShiftX", Qt::Key_X, Ctrl | Shift, "<p><s>x</s></p>"},
    {"CtrlShiftB", Qt::Key_B, Ctrl | Shift, "<blockquote><p><em>x</em></p></blockquote>"},
    {"CtrlShift8", Qt::Key_8, Ctrl | Shift, "<ul><li><p>x</p></li></ul>"},
    {"CtrlAltC", Qt::Key_C, Ctrl | Alt, "<pre><code>x</code></pre>"},
    // An extra Shift or Alt does not stop a later row from matching.
    {"CtrlShiftIItalic", Qt::Key_I, Ctrl | Shift, "<p><em>x</em></p>"},
    {"CtrlShiftEInlineCode", Qt::Key_E, Ctrl | Shift, "<p><code>x</code></p>"},
    {"CtrlAltBBold", Qt::Key_B, Ctrl | Alt, "<p><strong>x</strong></p>"},
    {"CtrlAltIItalic", Qt::Key_I, Ctrl | Alt, "<p><em>x</em></p>"},
    {"CtrlAltEInlineCode", Qt::Key_E, Ctrl | Alt, "<p><code>x</code></p>"},
    {"CtrlShiftAltCCodeBlock", Qt::Key_C, Ctrl | Shift | Alt, "<pre><code>x</code></pre>"},
    {"CtrlShiftAltXStrike", Qt::Key_X, Ctrl | Shift | Alt, "<p><s>x</s></p>"},
    {"CtrlShiftAltBQuote", Qt::Key_B, Ctrl | Shift | Alt,
     "<blockquote><p><em>x</em></p></blockquote>"},
    // The bullet row wants the character 8 itself with Shift held.
    {"Ctrl8WithoutShiftIgnored", Qt::Key_8, Ctrl, "<p>x</p>"},
    {"CtrlShiftStarIgnored", Qt::Key_Asterisk, Ctrl | Shift, "<p>x</p>"},
    // Without Ctrl nothing is a formatting shortcut.
    {"AltCNoCommand", Qt::Key_C, Alt, nullptr},
};

class ComposerShortcuts : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(ComposerShortcuts, RunTheFirstMatchingRow)
{
    ComposerFixture f;
    f.key(GetParam().key, GetParam().modifiers);
    f.type(QStringLiteral("x"));
    if (!GetParam().expected) {
        // Ordinary handling: whatever the edit makes of the key, no formatting.
        EXPECT_EQ(f.html().rfind("<p>", 0), 0u) << f.html();
        EXPECT_EQ(f.html().find('<', 3), f.html().size() - 4) << f.html();
        return;
    }
    EXPECT_EQ(f.html(), std::string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Keys, ComposerShortcuts, ::testing::ValuesIn(shortcutCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// Ctrl+A, Ctrl+X and Ctrl+Z are not in the shortcut table. Select all and cut empty the editor,
// and undo brings "abc" back.
TEST(ComposerKeys, OtherCtrlKeysKeepTheirStandardMeaning)
{
    ComposerFixture f;
    f.type(QStringLiteral("abc"));
    f.key(Qt::Key_A, Ctrl);
    f.key(Qt::Key_X, Ctrl); // cut
    EXPECT_EQ(f.controller.text(), QString());
    f.key(Qt::Key_Z, Ctrl); // undo
    EXPECT_EQ(f.controller.text(), QStringLiteral("abc"));
}

// Return sends with no modifier, with Ctrl and with Alt, three sends in all. The controller's send
// leaves "hi" in place.
TEST(ComposerKeys, ReturnSendsWithAnyModifierButShift)
{
    ComposerFixture f;
    int sends = 0;
    f.controller.onSend = [&] { ++sends; };
    f.type(QStringLiteral("hi"));
    f.key(Qt::Key_Return);
    f.key(Qt::Key_Return, Ctrl);
    f.key(Qt::Key_Return, Alt);
    EXPECT_EQ(sends, 3);
    EXPECT_EQ(f.controller.text(), QStringLiteral("hi"));
}

// changes is reset after "a", so the 2 counted are the new paragraph and the typed "b".
TEST(ComposerKeys, ShiftReturnInsertsAParagraphAndNeverSends)
{
    ComposerFixture f;
    int sends = 0, changes = 0;
    f.controller.onSend = [&] { ++sends; };
    f.controller.onTextChange = [&] { ++changes; };
    f.type(QStringLiteral("a"));
    changes = 0;
    f.newline();
    f.type(QStringLiteral("b"));
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(f.editor()->document()->blockCount(), 2);
    EXPECT_EQ(f.html(), "<p>a</p><p>b</p>");
}

// Enter from the keypad is left to ordinary editing and sends nothing.
TEST(ComposerKeys, KeypadEnterIsOrdinaryInput)
{
    ComposerFixture f;
    int sends = 0;
    f.controller.onSend = [&] { ++sends; };
    f.type(QStringLiteral("a"));
    f.key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sends, 0);
}

namespace {

// Encodes the image into memory in the given format, giving raw bytes to put on the clipboard.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// A 7×5 green image with one red pixel at (3,2), so a round trip can check both the size and a
// single pixel.
QImage sampleImage()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(3, 2, QColor(250, 0, 0));
    return image;
}

struct Pasted {
    int calls = 0;
    QByteArray data;
    QString fileName;
    QString mimeType;
};

// The clipboard takes ownership of the mime data, which is why every caller allocates it with new.
void pasteWith(ComposerFixture &f, QMimeData *mime)
{
    QGuiApplication::clipboard()->setMimeData(mime);
    f.editor()->paste();
}

} // namespace

class ComposerPasteImage : public ::testing::TestWithParam<const char *> {};

// Whether the image comes as PNG bytes, TIFF bytes or Qt image data, the callback gets it once, as
// PNG named pasted.png. The text alongside it is not inserted, so only "a" remains.
TEST_P(ComposerPasteImage, HandsPngToTheCallbackAndInsertsNothing)
{
    ComposerFixture f;
    Pasted pasted;
    f.controller.onPasteImage = [&](const QByteArray &d, const QString &n, const QString &m) {
        ++pasted.calls;
        pasted.data = d;
        pasted.fileName = n;
        pasted.mimeType = m;
    };
    f.type(QStringLiteral("a"));
    auto *mime = new QMimeData;
    const QString format = QString::fromLatin1(GetParam());
    if (format == QLatin1String("image/png"))
        mime->setData(format, encoded(sampleImage(), "PNG"));
    else if (format == QLatin1String("image/tiff"))
        mime->setData(format, encoded(sampleImage(), "TIFF"));
    else
        mime->setImageData(sampleImage());
    mime->setText(QStringLiteral("also text"));
    pasteWith(f, mime);

    ASSERT_EQ(pasted.calls, 1);
    EXPECT_EQ(pasted.fileName, QStringLiteral("pasted.png"));
    EXPECT_EQ(pasted.mimeType, QStringLiteral("image/png"));
    const QImage back = QImage::fromData(pasted.data, "PNG");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(7, 5));
    EXPECT_EQ(back.pixelColor(3, 2), QColor(250, 0, 0));
    EXPECT_EQ(f.controller.text(), QStringLiteral("a"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ComposerPasteImage,
                         ::testing::Values("image/png", "image/tiff", "application/x-qt-image"),
                         [](const auto &info) {
                             // Turns a mime type into a test name by replacing each
                             // non-alphanumeric character with '_', so image/png becomes
                             // image_png.
                             std::string name = info.param;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Without an onPasteImage callback, image data inserts nothing, not even the text that came with
// it.
TEST(ComposerPaste, ImageWithoutCallbackDoesNothing)
{
    ComposerFixture f;
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), encoded(sampleImage(), "PNG"));
    mime->setText(QStringLiteral("text"));
    pasteWith(f, mime);
    EXPECT_EQ(f.controller.text(), QString());
}

// An empty clipboard (or a drop) offers data without any format: Qt's own
// paste would crash on it; nothing is inserted.
TEST(ComposerPaste, DataWithoutAnyFormatInsertsNothing)
{
    ComposerFixture f;
    f.type(QStringLiteral("a"));
    pasteWith(f, new QMimeData);
    EXPECT_EQ(f.controller.text(), QStringLiteral("a"));
}

// Bytes that do not decode as PNG never reach the callback; the paste falls back to the text,
// "plain".
TEST(ComposerPaste, UndecodableImageFallsBackToText)
{
    ComposerFixture f;
    int calls = 0;
    f.controller.onPasteImage = [&](const QByteArray &, const QString &, const QString &) {
        ++calls;
    };
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), QByteArray("not a png"));
    mime->setText(QStringLiteral("plain"));
    pasteWith(f, mime);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(f.controller.text(), QStringLiteral("plain"));
}

// Clipboard HTML is passed over in favour of its text. The colour, bold and image are dropped, and
// the two text lines become two paragraphs.
TEST(ComposerPaste, TextIsInsertedPlainAndNotifiedAsAChange)
{
    ComposerFixture f;
    int changes = 0;
    f.controller.onTextChange = [&] { ++changes; };
    auto *mime = new QMimeData;
    mime->setHtml(
        QStringLiteral("<p style='color:red'><b>big</b><img src='file:///etc/x.png'></p>"));
    mime->setText(QStringLiteral("big\nline"));
    pasteWith(f, mime);
    EXPECT_EQ(f.controller.text(), QStringLiteral("big\nline"));
    EXPECT_EQ(f.html(), "<p>big</p><p>line</p>");
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(f.controller.hasText());
}

// Once the controller is deleted, Return, Ctrl+B, a paste and the first toolbar button all leave
// "ab" as it was.
TEST(ComposerKeys, WithTheEngineGoneKeysAndPasteDoNothing)
{
    auto *controller = new ComposerController;
    RichComposerView view(controller, 14);
    view.show();
    ComposerTextView *editor = view.editor();
    QTest::keyClicks(editor, QStringLiteral("ab"));
    delete controller;
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_B, Qt::ControlModifier);
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), encoded(sampleImage(), "PNG"));
    mime->setText(QStringLiteral("text"));
    QGuiApplication::clipboard()->setMimeData(mime);
    editor->paste();
    view.toolbarButtons().first()->click();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("ab"));
}
