/*
 * Tests MessageRenderer's import of message HTML into a QTextDocument and MessageBodyView's
 * display of it. It checks run formats against the style block in the dark appearance, colours in
 * both appearances and across a live switch, and line structure and heights. It also covers
 * refused resources, the fallback to a plain label when the text cannot be kept, and which link
 * schemes reach the system. The last tests cover the view's sizing, selection and wheel handling.
 * Tests that change AppearanceController set it back to System afterwards.
 */
#include "UrlRecorder.h"

#include "text/MessageBodyView.h"
#include "text/MessageRenderer.h"
#include "text/MessageStyle.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The format of the first character of `text` in the document.
QTextCharFormat formatOf(const QTextDocument &doc, const QString &text)
{
    // Uses the same probe trick: one past the start, charFormat reads the first character. The
    // const_cast is there only because QTextCursor needs a non-const document; this cursor only
    // reads.
    const QTextCursor found = doc.find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor probe(const_cast<QTextDocument *>(&doc));
    probe.setPosition(found.selectionStart() + 1);
    return probe.charFormat();
}

// format.font() carries only the properties the format sets. resolve fills the rest from the
// document's default font, so QFontInfo reports the font actually matched.
QFontInfo fontInfoOf(const QTextDocument &doc, const QTextCharFormat &format)
{
    return QFontInfo(format.font().resolve(doc.defaultFont()));
}

struct RunCase {
    const char *name;
    const char *body;
    const char *probe;
    std::function<void(const QTextDocument &, const QTextCharFormat &)> check;
};

const RunCase runCases[] = {
    {"PlainTakesTheBodyRule", "<p>plain</p>", "plain",
     [](const QTextDocument &doc, const QTextCharFormat &f) {
         // Plain text takes the body rule's colour and size, 14 px and not fixed pitch, because
         // nothing else applies to it.
         EXPECT_EQ(f.foreground().color(), QColor(0xD1, 0xD2, 0xD3));
         EXPECT_EQ(fontInfoOf(doc, f).pixelSize(), 14);
         EXPECT_FALSE(fontInfoOf(doc, f).fixedPitch());
     }},
    {"Bold", "<p>a <strong>bold</strong></p>", "bold",
     [](const QTextDocument &, const QTextCharFormat &f) {
         EXPECT_GE(f.fontWeight(), QFont::Bold);
         EXPECT_EQ(f.foreground().color(), QColor(Qt::white));
     }},
    {"Italic", "<p><em>slant</em></p>", "slant",
     [](const QTextDocument &, const QTextCharFormat &f) { EXPECT_TRUE(f.fontItalic()); }},
    {"Strike", "<p><s>gone</s></p>", "gone",
     [](const QTextDocument &, const QTextCharFormat &f) { EXPECT_TRUE(f.fontStrikeOut()); }},
    {"InlineCodeIsMonospaced", "<p>x <code>mono</code></p>", "mono",
     [](const QTextDocument &doc, const QTextCharFormat &f) {
         // The family name is printed on failure, since the check is on the matched font rather
         // than on the family asked for.
         EXPECT_TRUE(fontInfoOf(doc, f).fixedPitch()) << fontInfoOf(doc, f).family().toStdString();
         EXPECT_EQ(fontInfoOf(doc, f).pixelSize(), 13);
         // Menlo is asked for first, but fixedPitch above holds even where a different monospaced
         // font is matched.
         EXPECT_EQ(f.fontFamilies().toStringList().value(0), QStringLiteral("Menlo"));
         EXPECT_EQ(f.background().color(), QColor(0x2B, 0x2D, 0x31));
         EXPECT_EQ(f.foreground().color(), QColor(0xE6, 0xE6, 0xE6));
     }},
    {"CodeBlockIsMonospaced", "<pre><code>block</code></pre>", "block",
     [](const QTextDocument &doc, const QTextCharFormat &f) {
         EXPECT_TRUE(fontInfoOf(doc, f).fixedPitch());
     }},
    {"LinkKeepsTarget", "<p><a href=\"https://example.org/a?b=1&amp;c=2\">here</a></p>", "here",
     [](const QTextDocument &, const QTextCharFormat &f) {
         EXPECT_TRUE(f.isAnchor());
         EXPECT_EQ(f.anchorHref(), QStringLiteral("https://example.org/a?b=1&c=2"));
         EXPECT_EQ(f.foreground().color(), QColor(0x7E, 0xB8, 0xF7));
     }},
    {"QuoteColour", "<blockquote><p><em>said</em></p></blockquote>", "said",
     [](const QTextDocument &, const QTextCharFormat &f) {
         EXPECT_EQ(f.foreground().color(), QColor(0xB8, 0xB9, 0xBC));
         EXPECT_TRUE(f.fontItalic());
     }},
    {"EmojiInColour", "<p>go \U0001F600 now</p>", "\U0001F600",
     [](const QTextDocument &, const QTextCharFormat &f) {
         // An emoji run gets Noto Color Emoji as its first family. The heart with a variation
         // selector does too, but text beside an emoji does not.
         EXPECT_EQ(f.fontFamilies().toStringList().value(0), QStringLiteral("Noto Color Emoji"));
     }},
    {"HeartWithSelectorInColour", "<p>\u2764\uFE0F thanks</p>", "\u2764",
     [](const QTextDocument &, const QTextCharFormat &f) {
         EXPECT_EQ(f.fontFamilies().toStringList().value(0), QStringLiteral("Noto Color Emoji"));
     }},
    {"TextBesideEmojiKeepsItsFont", "<p>\U0001F600 now</p>", "now",
     [](const QTextDocument &, const QTextCharFormat &f) {
         EXPECT_NE(f.fontFamilies().toStringList().value(0), QStringLiteral("Noto Color Emoji"));
     }},
    {"NestedRuns", "<p><strong><em><s><code>all</code></s></em></strong></p>", "all",
     [](const QTextDocument &doc, const QTextCharFormat &f) {
         EXPECT_GE(f.fontWeight(), QFont::Bold);
         EXPECT_TRUE(f.fontItalic());
         EXPECT_TRUE(f.fontStrikeOut());
         EXPECT_TRUE(fontInfoOf(doc, f).fixedPitch());
     }},
};

// The colours in these cases are the dark appearance's. TearDown puts the choice back to System so
// later tests start from the default.
class MessageRuns : public ::testing::TestWithParam<RunCase> {
protected:
    // The style block's own colours are the dark appearance's.
    void SetUp() override
    {
        AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    }
    void TearDown() override
    {
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
};

TEST_P(MessageRuns, ImportedFormatsFollowTheStyleBlock)
{
    const auto doc = MessageRenderer::render(QString::fromUtf8(GetParam().body));
    ASSERT_TRUE(doc);
    GetParam().check(*doc, formatOf(*doc, QString::fromUtf8(GetParam().probe)));
}

INSTANTIATE_TEST_SUITE_P(Bodies, MessageRuns, ::testing::ValuesIn(runCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// Pins MessageStyle::block() exactly: its UTF-8 size, its count of line feeds, and how it begins
// and ends. Changing even one byte fails the size check.
TEST(MessageStyleBlock, IsTheFixedTenLines)
{
    const QByteArray bytes = MessageStyle::block().toUtf8();
    EXPECT_EQ(bytes.size(), 625);
    EXPECT_EQ(bytes.count('\n'), 10);
    EXPECT_TRUE(bytes.startsWith("<style>\nbody { font-family: -apple-system, sans-serif;"));
    EXPECT_TRUE(bytes.endsWith("strong { color: #FFFFFF; }\n</style>\n"));
}

TEST(MessageRender, EntitiesAreDecoded)
{
    // Each entity is decoded once. For example, &amp;amp; becomes &amp;, &#65;&#x42; becomes AB,
    // and &eacute; becomes é.
    const auto doc = MessageRenderer::render(
        QStringLiteral("<p>&lt;a&gt; &amp;amp; &quot;q&quot; &#65;&#x42; &eacute;</p>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("<a> &amp; \"q\" AB \u00e9"));
}

TEST(MessageRender, LineStructureIsKept)
{
    // Runs of spaces and line feeds in a paragraph collapse to one space, and <br/> becomes U+2028
    // inside the same block. Each pre line becomes its own block with its leading spaces kept.
    // Each list item is a block, which makes block 3 "one" and block 5 "n".
    const auto doc = MessageRenderer::render(
        QStringLiteral("<p>a   \n  b<br/>c</p><pre><code>x\n  y</code></pre>"
                       "<ul><li><p>one</p></li><li><p>two</p></li></ul><ol><li>n</li></ol>"));
    ASSERT_TRUE(doc);
    QStringList blocks;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        blocks << b.text();
    EXPECT_EQ(blocks, (QStringList{QStringLiteral("a b\u2028c"), "x", "  y", "one", "two", "n"}));
    const QTextBlock one = doc->findBlockByNumber(3);
    ASSERT_NE(one.textList(), nullptr);
    EXPECT_EQ(one.textList()->format().style(), QTextListFormat::ListDisc);
    EXPECT_EQ(one.textList()->count(), 2);
    ASSERT_NE(doc->findBlockByNumber(5).textList(), nullptr);
    EXPECT_EQ(doc->findBlockByNumber(5).textList()->format().style(), QTextListFormat::ListDecimal);
}

struct LineHeightCase {
    const char *name;
    const char *body;
    const char *sameHeightAs;
};

class MessageLineHeight : public ::testing::TestWithParam<LineHeightCase> {};

// A blank line the composer wrote ("<p><br/></p>") is one line high, and a
// break that closes a paragraph adds no line, as in a browser.
TEST_P(MessageLineHeight, ClosingLineBreakAddsNoLine)
{
    // Each body is compared with a reference that holds real text on every line. Both are laid out
    // at width 400 and must match in height and in block count.
    const auto doc = MessageRenderer::render(QString::fromUtf8(GetParam().body));
    const auto reference = MessageRenderer::render(QString::fromUtf8(GetParam().sameHeightAs));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(reference);
    doc->setTextWidth(400);
    reference->setTextWidth(400);
    EXPECT_DOUBLE_EQ(doc->size().height(), reference->size().height());
    EXPECT_EQ(doc->blockCount(), reference->blockCount());
}

// In BreakInsideStays, only the closing break goes; the break between a and b stays.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageLineHeight,
    ::testing::Values(
        LineHeightCase{"BlankLine", "<p>a</p><p><br/></p><p>b</p>", "<p>a</p><p>x</p><p>b</p>"},
        LineHeightCase{"TwoBlankLines", "<p>a</p><p><br/></p><p><br/></p>",
                       "<p>a</p><p>x</p><p>y</p>"},
        LineHeightCase{"BreakClosingText", "<p>a<br/></p><p>b</p>", "<p>a</p><p>b</p>"},
        LineHeightCase{"BreakInsideStays", "<p>a<br/>b<br/></p>", "<p>a<br/>b</p>"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MessageRender, EmptyBodyIsEmptyStyledText)
{
    // An empty body still gets a browser holding an empty document, not the fallback label.
    MessageBodyView view{QString()};
    ASSERT_NE(view.browser(), nullptr);
    EXPECT_EQ(view.fallbackLabel(), nullptr);
    EXPECT_TRUE(view.browser()->document()->toPlainText().isEmpty());
}

struct FallbackCase {
    const char *name;
    QString body;
    QString shown;
};

class MessageFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(MessageFallback, ShowsStrippedTextPlainInThemeText)
{
    // Both appearances are tried with a fresh view each time. The label must use Theme::text() in
    // both, must be plain and non-interactive, and shows the text with tags removed and entities
    // left as written.
    for (const auto choice :
         {AppearanceController::Choice::Light, AppearanceController::Choice::Dark}) {
        AppearanceController::instance().setChoice(choice);
        MessageBodyView view{GetParam().body};
        EXPECT_EQ(view.browser(), nullptr);
        ASSERT_NE(view.fallbackLabel(), nullptr);
        EXPECT_EQ(view.fallbackLabel()->text(), GetParam().shown);
        EXPECT_EQ(view.fallbackLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(view.fallbackLabel()->textInteractionFlags(), Qt::NoTextInteraction);
        EXPECT_EQ(view.fallbackLabel()->palette().color(QPalette::WindowText), Theme::text());
    }
    AppearanceController::instance().setChoice(AppearanceController::Choice::System);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageFallback,
    ::testing::Values(
        // Not encodable as UTF-8: an unpaired surrogate.
        FallbackCase{"UnpairedSurrogate",
                     QStringLiteral("<p>a &amp; ") + QChar(0xD800) + QStringLiteral("</p>"),
                     QStringLiteral("a &amp; ") + QChar(0xD800)},
        // The importer keeps nothing of text it treats as a script.
        FallbackCase{"SwallowedText", QStringLiteral("<script>1 &lt; 2</script>"),
                     QStringLiteral("1 &lt; 2")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MessageRender, NeverLoadsResourcesTheBodyNames)
{
    // Writes a red 4×4 PNG and a style sheet into a temporary directory. The body imports the
    // sheet and names the image as a file URL and as a bare path, plus a remote address.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("secret.png"));
    ASSERT_TRUE(image.save(png));
    const QString css = dir.filePath(QStringLiteral("evil.css"));
    QFile sheet(css);
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    sheet.write("p { color: #FF0000; }");
    sheet.close();

    const QUrl fileImage = QUrl::fromLocalFile(png);
    const QUrl sheetUrl = QUrl::fromLocalFile(css);
    const QString body = QStringLiteral("<style>@import url(\"%1\");</style>"
                                        "<p>x<img src=\"%2\"><img src=\"%3\">"
                                        "<img src=\"https://example.invalid/t.png\"></p>")
                             .arg(sheetUrl.toString(), fileImage.toString(), png);
    MessageBodyView view{body};
    view.resize(400, 200);
    view.show();
    ASSERT_NE(view.browser(), nullptr);
    auto *doc = qobject_cast<MessageDocument *>(view.browser()->document());
    ASSERT_NE(doc, nullptr);
    doc->size(); // lays out: images are asked for now
    const QImage shown = view.grab().toImage();

    // The picture of the file (pure red) is never painted, whatever the form
    // of its address; the imported style sheet was asked for and refused.
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            red += shown.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_EQ(red, 0);
    // The test's image is recognised by its 4×4 size, so a placeholder of another size does not
    // count as loaded.
    const auto isTheFile = [](const QVariant &v) {
        return v.canConvert<QImage>() && v.value<QImage>().size() == QSize(4, 4);
    };
    EXPECT_FALSE(isTheFile(doc->resource(QTextDocument::ImageResource, fileImage)));
    EXPECT_FALSE(isTheFile(doc->resource(QTextDocument::ImageResource, QUrl(png))));
    // The sheet was asked for and recorded in refusedResources. The x keeps the style block's
    // colour, not the sheet's.
    EXPECT_TRUE(doc->refusedResources().contains(sheetUrl));
    EXPECT_EQ(formatOf(*doc, QStringLiteral("x")).foreground().color(),
              MessageStyle::textColors().text);
}

TEST(MessageRender, BodyWhoseTextTheImporterDropsFallsBack)
{
    // Qt's importer keeps nothing after a <link> element; the text must not vanish.
    MessageBodyView view{
        QStringLiteral("<link rel=\"stylesheet\" href=\"x.css\"><p>still here</p>")};
    // The view falls back to the label, with tags removed, so the paragraph's words still show.
    EXPECT_EQ(view.browser(), nullptr);
    ASSERT_NE(view.fallbackLabel(), nullptr);
    EXPECT_EQ(view.fallbackLabel()->text(), QStringLiteral("still here"));
}

// dark and light are full ARGB values with 0xFF alpha, compared with QColor::rgba().
struct ColourCase {
    const char *name;
    const char *body;
    const char *probe;
    QRgb dark;
    QRgb light;
};

// Dark: the style block's colours. Light: the theme's text (#111214), its
// secondary text (#5C5E66) and the accent (#1264A3); code keeps its dark box.
const ColourCase colourCases[] = {
    {"BodyText", "<p>plain @maya text</p>", "plain", 0xFFD1D2D3, 0xFF111214},
    {"ListItem", "<ul><li><p>item</p></li></ul>", "item", 0xFFD1D2D3, 0xFF111214},
    {"Bold", "<p>a <strong>bold</strong></p>", "bold", 0xFFFFFFFF, 0xFF111214},
    {"Quote", "<blockquote><p>said</p></blockquote>", "said", 0xFFB8B9BC, 0xFF5C5E66},
    {"Link", "<p><a href=\"https://example.org\">here</a></p>", "here", 0xFF7EB8F7, 0xFF1264A3},
    {"InlineCode", "<p>x <code>mono</code></p>", "mono", 0xFFE6E6E6, 0xFFE6E6E6},
    {"CodeBlock", "<pre><code>block</code></pre>", "block", 0xFFE6E6E6, 0xFFE6E6E6},
    {"OwnColourKept", "<p><span style=\"color:#E01D5A\">red</span></p>", "red", 0xFFE01D5A,
     0xFFE01D5A},
};

class MessageTextColours : public ::testing::TestWithParam<ColourCase> {
protected:
    // TearDown resets the choice even when a test stops on a failed assertion.
    void TearDown() override
    {
        AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    }
};

TEST_P(MessageTextColours, RenderedInTheAppearanceInEffect)
{
    const ColourCase &c = GetParam();
    const QString probe = QString::fromUtf8(c.probe);
    // The colour is fixed when the document is rendered, so the body is rendered again after each
    // switch.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    const auto dark = MessageRenderer::render(QString::fromUtf8(c.body));
    ASSERT_TRUE(dark);
    EXPECT_EQ(formatOf(*dark, probe).foreground().color().rgba(), c.dark);
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    const auto light = MessageRenderer::render(QString::fromUtf8(c.body));
    ASSERT_TRUE(light);
    EXPECT_EQ(formatOf(*light, probe).foreground().color().rgba(), c.light);
}

// followAppearance recolours an existing document in place. It reports true after a switch and
// false when called again with nothing left to change, and the plain text stays the same
// throughout.
TEST_P(MessageTextColours, RenderedDocumentFollowsASwitchBothWays)
{
    const ColourCase &c = GetParam();
    const QString probe = QString::fromUtf8(c.probe);
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    const auto doc = MessageRenderer::render(QString::fromUtf8(c.body));
    ASSERT_TRUE(doc);
    const QString text = doc->toPlainText();
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    EXPECT_TRUE(MessageRenderer::followAppearance(*doc));
    EXPECT_EQ(formatOf(*doc, probe).foreground().color().rgba(), c.light);
    EXPECT_FALSE(MessageRenderer::followAppearance(*doc)) << "nothing left to change";
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    EXPECT_TRUE(MessageRenderer::followAppearance(*doc));
    EXPECT_EQ(formatOf(*doc, probe).foreground().color().rgba(), c.dark);
    EXPECT_EQ(doc->toPlainText(), text);
}

INSTANTIATE_TEST_SUITE_P(Runs, MessageTextColours, ::testing::ValuesIn(colourCases),
                         [](const auto &info) { return std::string(info.param.name); });

// How many pixels of an image have exactly the colour.
int pixelsOf(const QImage &image, QRgb colour)
{
    // Counts exact ARGB matches, so anti-aliased edge pixels are not counted.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

TEST(MessageBodyColours, PaintedTextAndListMarkersTakeTheThemeTextAndFollowASwitch)
{
    // Full blocks (U+2588) paint solid runs of the text colour.
    const QString body =
        QStringLiteral("<p>\u2588\u2588\u2588\u2588</p><ul><li><p>\u2588\u2588</p></li></ul>");
    // Starts in Light, so the first grab must show only the light text colour.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    QWidget panel;
    panel.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&panel);
    auto *view = new MessageBodyView(body);
    layout->addWidget(view);
    panel.resize(300, 120);
    panel.show();
    QApplication::processEvents();
    const QRgb lightText = Theme::textColor().resolve(Theme::Appearance::Light).rgba();
    const QRgb darkText = Theme::textColor().resolve(Theme::Appearance::Dark).rgba();
    // The dark theme text colour equals the style block's dark body colour.
    EXPECT_EQ(darkText, 0xFFD1D2D3);

    QImage shot = view->grab().toImage();
    // More than 200 pixels means the full blocks were painted in this colour, not just a few edge
    // pixels.
    EXPECT_GT(pixelsOf(shot, lightText), 200);
    EXPECT_EQ(pixelsOf(shot, darkText), 0);
    EXPECT_EQ(view->browser()->palette().color(QPalette::Text).rgba(), lightText)
        << "list discs are drawn in the palette's text colour";

    // The same view, not recreated, repaints in the dark appearance's colour.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    shot = view->grab().toImage();
    EXPECT_GT(pixelsOf(shot, darkText), 200);
    EXPECT_EQ(pixelsOf(shot, lightText), 0);
    EXPECT_EQ(view->browser()->palette().color(QPalette::Text).rgba(), darkText);
    AppearanceController::instance().setChoice(AppearanceController::Choice::System);
}

struct LinkCase {
    const char *name;
    const char *href;
    bool opens;
};

class MessageLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MessageLinks, OnlyWebAndMailLinksGoToTheSystem)
{
    // The recorder also listens on every refused scheme, so a refused link that still reached the
    // system would show up in opened.
    UrlRecorder recorder({"http", "https", "mailto", "file", "javascript", "ftp", "corvalen"});
    MessageBodyView view{QStringLiteral("<p>go <a href=\"%1\">there now</a></p>")
                             .arg(QString::fromUtf8(GetParam().href))};
    view.resize(400, 60);
    view.show();
    MessageTextBrowser *browser = view.browser();
    ASSERT_NE(browser, nullptr);
    QList<bool> activations;
    // linkActivated carries the URL and whether it was opened; one click must emit it exactly
    // once.
    QObject::connect(browser, &MessageTextBrowser::linkActivated,
                     [&](const QUrl &, bool opened) { activations << opened; });

    QTextCursor link = browser->document()->find(QStringLiteral("there"));
    // Two past the start puts the point well inside "there", away from the plain text before it.
    link.setPosition(link.selectionStart() + 2);
    const QPoint at = browser->cursorRect(link).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at);

    EXPECT_EQ(activations, QList<bool>{GetParam().opens});
    if (GetParam().opens) {
        ASSERT_EQ(recorder.opened.size(), 1);
        EXPECT_EQ(recorder.opened[0], QUrl(QString::fromUtf8(GetParam().href)));
    } else {
        EXPECT_TRUE(recorder.opened.isEmpty());
    }
}

// Schemes are matched in any case; file, javascript, ftp, custom and relative targets are refused.
INSTANTIATE_TEST_SUITE_P(Targets, MessageLinks,
                         ::testing::Values(LinkCase{"Https", "https://example.org/x", true},
                                           LinkCase{"Http", "http://example.org", true},
                                           LinkCase{"Mailto", "mailto:ana@example.org", true},
                                           LinkCase{"UpperCaseScheme", "HTTPS://example.org", true},
                                           LinkCase{"File", "file:///etc/passwd", false},
                                           LinkCase{"Javascript", "javascript:alert(1)", false},
                                           LinkCase{"Ftp", "ftp://example.org/f", false},
                                           LinkCase{"CustomScheme", "corvalen://x", false},
                                           LinkCase{"Relative", "notes.txt", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MessageView, TakesExactlyTheHeightTheWrappedTextNeeds)
{
    QWidget row;
    auto *layout = new QVBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    QString words;
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    auto *view =
        new MessageBodyView(QStringLiteral("<p>%1</p><pre><code>a\nb</code></pre>").arg(words));
    layout->addWidget(view);
    layout->addStretch(1);

    // heightForWidth must grow as the width shrinks, because more lines wrap.
    const int wide = view->heightForWidth(600);
    const int narrow = view->heightForWidth(250);
    EXPECT_GT(narrow, wide);

    // With stretch below it in a 250-wide row, the view takes exactly the height it reported for
    // 250.
    row.resize(250, 2000);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(view->height(), narrow);
    MessageTextBrowser *browser = view->browser();
    // A scroll maximum of 0 and a document height within 1 px of the viewport mean no text is
    // hidden and no space is left over.
    EXPECT_EQ(browser->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(browser->document()->size().height(), browser->viewport()->height() + 0.5);
    EXPECT_GT(browser->document()->size().height(), browser->viewport()->height() - 1.0);
}

TEST(MessageView, TextIsSelectableAndCopyable)
{
    MessageBodyView view{QStringLiteral("<p>copy <strong>me</strong></p>")};
    view.resize(300, 40);
    view.show();
    MessageTextBrowser *browser = view.browser();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(browser->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    // Read-only yet selectable by mouse and keyboard. Ctrl+A and Ctrl+C copy the plain text
    // without markup.
    EXPECT_TRUE(browser->isReadOnly());
    QTest::keyClick(browser, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(browser, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
}

TEST(MessageView, LeavesTheWheelToTheListAndNeverZooms)
{
    MessageBodyView view{QStringLiteral("<p>message</p>")};
    view.resize(300, 40);
    view.show();
    QWidget *target = view.browser()->viewport();
    const QFont before = view.browser()->document()->defaultFont();
    // Tried both without a modifier and with Ctrl, which is the combination that would otherwise
    // zoom.
    for (const auto modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        QWheelEvent wheel(QPointF(10, 5), target->mapToGlobal(QPointF(10, 5)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        // Not taken: a real wheel event travels on to the list around the row.
        EXPECT_FALSE(wheel.isAccepted());
    }
    // An unchanged default font shows that Ctrl plus the wheel did not zoom.
    EXPECT_EQ(view.browser()->document()->defaultFont(), before);
}
