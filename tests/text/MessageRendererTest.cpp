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
    const QTextCursor found = doc.find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor probe(const_cast<QTextDocument *>(&doc));
    probe.setPosition(found.selectionStart() + 1);
    return probe.charFormat();
}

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
         EXPECT_TRUE(fontInfoOf(doc, f).fixedPitch()) << fontInfoOf(doc, f).family().toStdString();
         EXPECT_EQ(fontInfoOf(doc, f).pixelSize(), 13);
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

class MessageRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(MessageRuns, ImportedFormatsFollowTheStyleBlock)
{
    const auto doc = MessageRenderer::render(QString::fromUtf8(GetParam().body));
    ASSERT_TRUE(doc);
    GetParam().check(*doc, formatOf(*doc, QString::fromUtf8(GetParam().probe)));
}

INSTANTIATE_TEST_SUITE_P(Bodies, MessageRuns, ::testing::ValuesIn(runCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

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
    const auto doc = MessageRenderer::render(
        QStringLiteral("<p>&lt;a&gt; &amp;amp; &quot;q&quot; &#65;&#x42; &eacute;</p>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("<a> &amp; \"q\" AB \u00e9"));
}

TEST(MessageRender, LineStructureIsKept)
{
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
    const auto doc = MessageRenderer::render(QString::fromUtf8(GetParam().body));
    const auto reference = MessageRenderer::render(QString::fromUtf8(GetParam().sameHeightAs));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(reference);
    doc->setTextWidth(400);
    reference->setTextWidth(400);
    EXPECT_DOUBLE_EQ(doc->size().height(), reference->size().height());
    EXPECT_EQ(doc->blockCount(), reference->blockCount());
}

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
    const auto isTheFile = [](const QVariant &v) {
        return v.canConvert<QImage>() && v.value<QImage>().size() == QSize(4, 4);
    };
    EXPECT_FALSE(isTheFile(doc->resource(QTextDocument::ImageResource, fileImage)));
    EXPECT_FALSE(isTheFile(doc->resource(QTextDocument::ImageResource, QUrl(png))));
    EXPECT_TRUE(doc->refusedResources().contains(sheetUrl));
    EXPECT_EQ(formatOf(*doc, QStringLiteral("x")).foreground().color(), QColor(0xD1, 0xD2, 0xD3));
}

TEST(MessageRender, BodyWhoseTextTheImporterDropsFallsBack)
{
    // Qt's importer keeps nothing after a <link> element; the text must not vanish.
    MessageBodyView view{
        QStringLiteral("<link rel=\"stylesheet\" href=\"x.css\"><p>still here</p>")};
    EXPECT_EQ(view.browser(), nullptr);
    ASSERT_NE(view.fallbackLabel(), nullptr);
    EXPECT_EQ(view.fallbackLabel()->text(), QStringLiteral("still here"));
}

TEST(MessageRender, StyleBlockColoursIgnoreTheAppearance)
{
    const QString body =
        QStringLiteral("<p>p <strong>b</strong> <code>c</code> <a href=\"https://x\">"
                       "l</a></p><blockquote><p>q</p></blockquote>");
    auto colours = [&] {
        const auto doc = MessageRenderer::render(body);
        QList<QColor> seen;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                seen << it.fragment().charFormat().foreground().color()
                     << it.fragment().charFormat().background().color();
        return seen;
    };
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    const auto light = colours();
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    const auto dark = colours();
    AppearanceController::instance().setChoice(AppearanceController::Choice::System);
    EXPECT_EQ(light, dark);
    EXPECT_TRUE(light.contains(QColor(0xD1, 0xD2, 0xD3)));
}

struct LinkCase {
    const char *name;
    const char *href;
    bool opens;
};

class MessageLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(MessageLinks, OnlyWebAndMailLinksGoToTheSystem)
{
    UrlRecorder recorder({"http", "https", "mailto", "file", "javascript", "ftp", "corvalen"});
    MessageBodyView view{QStringLiteral("<p>go <a href=\"%1\">there now</a></p>")
                             .arg(QString::fromUtf8(GetParam().href))};
    view.resize(400, 60);
    view.show();
    MessageTextBrowser *browser = view.browser();
    ASSERT_NE(browser, nullptr);
    QList<bool> activations;
    QObject::connect(browser, &MessageTextBrowser::linkActivated,
                     [&](const QUrl &, bool opened) { activations << opened; });

    QTextCursor link = browser->document()->find(QStringLiteral("there"));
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

    const int wide = view->heightForWidth(600);
    const int narrow = view->heightForWidth(250);
    EXPECT_GT(narrow, wide);

    row.resize(250, 2000);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(view->height(), narrow);
    MessageTextBrowser *browser = view->browser();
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
    for (const auto modifiers :
         {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        QWheelEvent wheel(QPointF(10, 5), target->mapToGlobal(QPointF(10, 5)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        // Not taken: a real wheel event travels on to the list around the row.
        EXPECT_FALSE(wheel.isAccepted());
    }
    EXPECT_EQ(view.browser()->document()->defaultFont(), before);
}
