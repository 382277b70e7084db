/*
 * Checks that MessageRenderer::render keeps a body within the looks of a message. No run may be
 * taller than a heading line, no frame may leave the text flow, and no block or run may carry a
 * background image. At the same time, the formats the dialect offers must stay. Three helpers
 * check these conditions on a rendered document: lineHeightOf lays out the document and measures
 * the first line holding a probe word, everyFrameInFlow walks the frame tree, and
 * anyBackgroundImage scans every block and fragment format. One suite feeds bodies built to break
 * those looks, and the other feeds dialect bodies and checks their formats.
 */
#include "text/MessageRenderer.h"
#include "text/MessageStyle.h"
#include "text/TextFonts.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <gtest/gtest.h>

#include <functional>

// A body cannot pose as the window around it: no text larger than the
// window's headings, nothing placed apart from the flow of the text, no
// background pictures. What the dialect offers stays.

namespace {

// The height of the first line of the block holding `text`, laid out.
qreal lineHeightOf(QTextDocument &doc, const QString &text)
{
    // A fixed width and the size() call force layout. Without them, block layouts have no lines
    // and the function returns 0.
    doc.setTextWidth(500);
    doc.size();
    const QTextCursor found = doc.find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    const QTextBlock block = found.block();
    if (!block.layout() || block.layout()->lineCount() == 0)
        return 0;
    return block.layout()->lineAt(0).height();
}

// The limit is the line height of the system font at MessageStyle::headingPixelSize. The test adds
// 0.5 px of slack for rounding.
qreal headingLineHeight()
{
    return QFontMetricsF(TextFonts::systemFont(MessageStyle::headingPixelSize)).height();
}

// Walks every frame below the one given; the given frame itself is not checked. A child positioned
// other than InFlow, or carrying a background image property, fails at once.
bool everyFrameInFlow(QTextFrame *frame)
{
    for (QTextFrame *child : frame->childFrames()) {
        if (child->frameFormat().position() != QTextFrameFormat::InFlow ||
            child->frameFormat().hasProperty(QTextFormat::BackgroundImageUrl))
            return false;
        if (!everyFrameInFlow(child))
            return false;
    }
    return true;
}

// A block counts only if its image property is set to a non-empty string. Every fragment of every
// block is checked through its character format.
bool anyBackgroundImage(const QTextDocument &doc)
{
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().hasProperty(QTextFormat::BackgroundImageUrl) &&
            !b.blockFormat().stringProperty(QTextFormat::BackgroundImageUrl).isEmpty())
            return true;
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (!it.fragment()
                     .charFormat()
                     .stringProperty(QTextFormat::BackgroundImageUrl)
                     .isEmpty())
                return true;
    }
    return false;
}

struct LookalikeCase {
    const char *name;
    const char *body;
    const char *probe;
};

class MessageLookalike : public ::testing::TestWithParam<LookalikeCase> {};

TEST_P(MessageLookalike, StaysInsideTheLooksOfABody)
{
    // render returns something testable as a pointer, and the suite stops on a null result.
    const auto doc = MessageRenderer::render(QString::fromUtf8(GetParam().body));
    ASSERT_TRUE(doc);
    const QString probe = QString::fromUtf8(GetParam().probe);
    // Only the presentation may go; the probe word must still be in the plain text.
    EXPECT_TRUE(doc->toPlainText().contains(probe)) << "the words stay";
    EXPECT_LE(lineHeightOf(*doc, probe), headingLineHeight() + 0.5);
    EXPECT_TRUE(everyFrameInFlow(doc->rootFrame()));
    EXPECT_FALSE(anyBackgroundImage(*doc));
}

// Among the cases, the font tag's largest size, three nested big tags and both heading levels must
// all stay at or below the heading height. FloatingTable also carries background attributes on the
// table and the cell.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageLookalike,
    ::testing::Values(
        LookalikeCase{"PixelSize", "<p><span style=\"font-size:72px\">Update now</span></p>",
                      "Update"},
        LookalikeCase{"PointSize", "<p><span style=\"font-size:48pt\">Update now</span></p>",
                      "Update"},
        LookalikeCase{"FontTag", "<p><font size=\"7\">Update now</font></p>", "Update"},
        LookalikeCase{"Big", "<p><big><big><big>Update now</big></big></big></p>", "Update"},
        LookalikeCase{"HeadingOne", "<h1>Update now</h1>", "Update"},
        LookalikeCase{"HeadingThree", "<h3>Update now</h3>", "Update"},
        LookalikeCase{"SizeOnTheParagraph", "<p style=\"font-size:40px\">Update now</p>", "Update"},
        LookalikeCase{"FloatingTable",
                      "<table style=\"float:right\" background=\"/tmp/bg.png\"><tr>"
                      "<td background=\"/tmp/cell.png\">Update now</td></tr></table>",
                      "Update"},
        LookalikeCase{"FloatingImage",
                      "<p><img src=\"/tmp/a.png\" style=\"float:left\"/>Update now</p>", "Update"},
        LookalikeCase{"FixedPosition",
                      "<div style=\"position:fixed; top:0; left:0\">Update now</div>", "Update"},
        LookalikeCase{"AbsolutePosition",
                      "<p style=\"position:absolute; top:-40px\">Update now</p>", "Update"},
        LookalikeCase{"BackgroundImageOnABlock",
                      "<p style=\"background-image:url(/tmp/bg.png)\">Update now</p>", "Update"},
        LookalikeCase{"BackgroundImageOnARun",
                      "<p><span style=\"background-image:url(/tmp/bg.png)\">Update now</span></p>",
                      "Update"},
        LookalikeCase{"BodyBackground", "<body background=\"/tmp/bg.png\"><p>Update now</p></body>",
                      "Update"}),
    [](const auto &info) { return std::string(info.param.name); });

// check receives the block holding the probe and the character format of its first character.
struct KeptCase {
    const char *name;
    const char *body;
    const char *probe;
    std::function<void(const QTextBlock &, const QTextCharFormat &)> check;
};

class MessageDialectKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(MessageDialectKept, WhatTheDialectOffersStays)
{
    const auto doc = MessageRenderer::render(QString::fromUtf8(GetParam().body));
    ASSERT_TRUE(doc);
    const QTextCursor found = doc->find(QString::fromUtf8(GetParam().probe));
    ASSERT_FALSE(found.isNull());
    QTextCursor probe(doc.get());
    // QTextCursor::charFormat reports the format of the character before the cursor, so a position
    // one past the start reads the probe's first character.
    probe.setPosition(found.selectionStart() + 1);
    GetParam().check(found.block(), probe.charFormat());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MessageDialectKept,
    ::testing::Values(
        KeptCase{"Bold", "<p><strong>b</strong>x</p>", "bx",
                 [](const QTextBlock &, const QTextCharFormat &f) {
                     EXPECT_GE(f.fontWeight(), QFont::Bold);
                 }},
        KeptCase{"Italic", "<p><em>ii</em></p>", "ii",
                 [](const QTextBlock &, const QTextCharFormat &f) { EXPECT_TRUE(f.fontItalic()); }},
        KeptCase{
            "Strike", "<p><s>ss</s></p>", "ss",
            [](const QTextBlock &, const QTextCharFormat &f) { EXPECT_TRUE(f.fontStrikeOut()); }},
        KeptCase{"CodeSize", "<p><code>cc</code></p>", "cc",
                 [](const QTextBlock &, const QTextCharFormat &f) {
                     // Inline code keeps its pixel size of 13.
                     EXPECT_EQ(f.intProperty(QTextFormat::FontPixelSize), 13);
                 }},
        KeptCase{"SizeUpToTheHeading", "<p><span style=\"font-size:16px\">mid</span></p>", "mid",
                 [](const QTextBlock &, const QTextCharFormat &f) {
                     // An explicit size that does not exceed the heading stays as written.
                     EXPECT_EQ(f.intProperty(QTextFormat::FontPixelSize), 16);
                 }},
        KeptCase{"Link", "<p><a href=\"https://example.org/\">ll</a></p>", "ll",
                 [](const QTextBlock &, const QTextCharFormat &f) {
                     EXPECT_EQ(f.anchorHref(), QStringLiteral("https://example.org/"));
                 }},
        KeptCase{"List", "<ul><li>one</li><li>two</li></ul>", "one",
                 [](const QTextBlock &b, const QTextCharFormat &) {
                     ASSERT_NE(b.textList(), nullptr);
                     // Both items land in one list.
                     EXPECT_EQ(b.textList()->count(), 2);
                 }},
        KeptCase{"Quote", "<blockquote><p>qq</p></blockquote>", "qq",
                 [](const QTextBlock &b, const QTextCharFormat &) {
                     // A quote is marked by the renderer's QuoteBarProperty, which must be greater
                     // than 0.
                     EXPECT_GT(b.blockFormat().intProperty(MessageRenderer::QuoteBarProperty), 0);
                 }},
        KeptCase{"CodeBlock", "<pre><code>pp</code></pre>", "pp",
                 [](const QTextBlock &b, const QTextCharFormat &) {
                     // A code block is marked by CodeBoxProperty being present on the block.
                     EXPECT_TRUE(
                         b.blockFormat().property(MessageRenderer::CodeBoxProperty).isValid());
                 }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
