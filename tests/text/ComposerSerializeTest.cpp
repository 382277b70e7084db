/*
 * Drives a ComposerFixture through shortcut keys, typing and controller toggles, then checks the
 * exact HTML it writes. Each SerializeCase pairs a test name, a list of steps run in order on a
 * fresh fixture, and the expected output string. The parameterized test runs the steps and
 * compares f.html() with that string byte for byte. The cases cover blank input, escaping, empty
 * lines, nested inline marks, lists, code blocks, quotes, colour-only differences and characters
 * outside the BMP. Two standalone tests check text() trimming and a controller that has no editor.
 */
#include "ComposerFixture.h"

#include <functional>

namespace {

using Steps = std::function<void(ComposerFixture &)>;

// One table row. The name becomes the test's suffix, so it may hold only letters, digits and
// underscores. The build steps run in order on the fixture, and expected is compared byte for
// byte.
struct SerializeCase {
    const char *name;
    Steps build;
    const char *expected;
};

// The three helpers send the shortcut keys, so each one toggles its mark at the cursor as a user
// would. Calling the same helper twice turns the mark off again, which MixedRunsOnALine relies on.
void bold(ComposerFixture &f)
{
    f.key(Qt::Key_B, Qt::ControlModifier);
}
void italic(ComposerFixture &f)
{
    f.key(Qt::Key_I, Qt::ControlModifier);
}
void strike(ComposerFixture &f)
{
    f.key(Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
}

const SerializeCase cases[] = {
    {"OnlyBlanks",
     [](ComposerFixture &f) {
         // Spaces and tabs spread over two lines write an empty string, not empty paragraphs.
         f.type(QStringLiteral("   "));
         f.newline();
         f.type(QStringLiteral(" \t "));
         f.newline();
     },
     ""},
    {"PlainLineEscaped", [](ComposerFixture &f) { f.type(QStringLiteral("a<b & c>d \"q\" 'x'")); },
     "<p>a&lt;b &amp; c&gt;d \"q\" 'x'</p>"},
    {"EmptyLineBetween",
     [](ComposerFixture &f) {
         // Each newline starts a new line, and a line with no text is written as <p><br/></p>.
         f.type(QStringLiteral("a"));
         f.newline();
         f.newline();
         f.type(QStringLiteral("b"));
     },
     "<p>a</p><p><br/></p><p>b</p>"},
    {"LeadingEmptyLine",
     [](ComposerFixture &f) {
         f.newline();
         f.type(QStringLiteral("a"));
     },
     "<p><br/></p><p>a</p>"},
    {"TrailingLineFeed",
     [](ComposerFixture &f) {
         // A trailing empty line is kept here, whereas a document of only blanks writes nothing at
         // all.
         f.type(QStringLiteral("a"));
         f.newline();
     },
     "<p>a</p><p><br/></p>"},
    {"BoldItalicStrikeNesting",
     [](ComposerFixture &f) {
         // The marks nest in the order they were turned on: strong is outermost and s is
         // innermost.
         bold(f);
         italic(f);
         strike(f);
         f.type(QStringLiteral("x"));
     },
     "<p><strong><em><s>x</s></em></strong></p>"},
    {"MixedRunsOnALine",
     [](ComposerFixture &f) {
         // Bold is turned off before " c", so the spaces on both sides of b stay outside the
         // strong element.
         f.type(QStringLiteral("a "));
         bold(f);
         f.type(QStringLiteral("b"));
         bold(f);
         f.type(QStringLiteral(" c"));
     },
     "<p>a <strong>b</strong> c</p>"},
    {"InlineCodeEscaped",
     [](ComposerFixture &f) {
         // Inline code does not write its content raw: the < inside it is still escaped.
         f.controller.toggleInlineCode();
         f.type(QStringLiteral("x<y"));
     },
     "<p><code>x&lt;y</code></p>"},
    {"BulletList",
     [](ComposerFixture &f) {
         // After a newline the new line is not in the list (see ListThenParagraph), so the bullet
         // is toggled again. Consecutive items share one ul, and each item's text is wrapped in a
         // p.
         f.controller.toggleBullet();
         f.type(QStringLiteral("one"));
         f.newline();
         f.controller.toggleBullet();
         f.type(QStringLiteral("two"));
     },
     "<ul><li><p>one</p></li><li><p>two</p></li></ul>"},
    {"ListThenParagraph",
     [](ComposerFixture &f) {
         f.controller.toggleBullet();
         f.type(QStringLiteral("one"));
         f.newline();
         f.type(QStringLiteral("after"));
     },
     "<ul><li><p>one</p></li></ul><p>after</p>"},
    {"BoldInsideListItem",
     [](ComposerFixture &f) {
         // Bold inside a list item nests below li and p.
         f.controller.toggleBullet();
         bold(f);
         f.type(QStringLiteral("b"));
     },
     "<ul><li><p><strong>b</strong></p></li></ul>"},
    {"CodeBlockLinesJoined",
     [](ComposerFixture &f) {
         // Both lines end up in one pre/code, joined by \n. The & and < are escaped, and **x** is
         // written as typed rather than read as markup.
         f.controller.toggleCodeBlock();
         f.type(QStringLiteral("if a<b &&"));
         f.newline();
         f.type(QStringLiteral("  **x**"));
     },
     "<pre><code>if a&lt;b &amp;&amp;\n  **x**</code></pre>"},
    {"CodeBlocksSplitByEmptyLine",
     [](ComposerFixture &f) {
         // An empty line ends the block: it is written as <p><br/></p>, and b opens a second pre.
         f.controller.toggleCodeBlock();
         f.type(QStringLiteral("a"));
         f.newline();
         f.newline();
         f.type(QStringLiteral("b"));
     },
     "<pre><code>a</code></pre><p><br/></p><pre><code>b</code></pre>"},
    {"CodeBlockThenParagraph",
     [](ComposerFixture &f) {
         f.type(QStringLiteral("p"));
         f.newline();
         f.controller.toggleCodeBlock();
         f.type(QStringLiteral("c"));
         f.newline();
         // A line leaves the block once it has text: an empty last line
         // would be turned on.
         f.type(QStringLiteral("q"));
         // This toggle acts on the line holding q, so only c stays in the pre.
         f.controller.toggleCodeBlock();
     },
     "<p>p</p><pre><code>c</code></pre><p>q</p>"},
    {"QuotedLine",
     [](ComposerFixture &f) {
         // A quoted line is written with its text in em inside the blockquote's paragraph, and the
         // & is escaped.
         f.controller.toggleQuote();
         f.type(QStringLiteral("q & a"));
     },
     "<blockquote><p><em>q &amp; a</em></p></blockquote>"},
    {"QuoteThenPlain",
     [](ComposerFixture &f) {
         // The quote carries over the newline, unlike a bullet: p comes out plain only because the
         // second toggle turns the quote off.
         f.type(QStringLiteral("q"));
         f.controller.toggleQuote();
         f.newline();
         f.type(QStringLiteral("p"));
         f.controller.toggleQuote();
     },
     "<blockquote><p><em>q</em></p></blockquote><p>p</p>"},
    {"RunsDifferingOnlyInColour",
     [](ComposerFixture &f) {
         // Recolouring part of the bold text splits it into two runs. The colour itself is not
         // written, and the two runs are not merged back, which gives two strong elements.
         bold(f);
         f.type(QStringLiteral("ab"));
         QTextCharFormat red;
         red.setForeground(Qt::red);
         f.controller.apply(red, 1, 1);
     },
     "<p><strong>a</strong><strong>b</strong></p>"},
    {"SurrogatePairsKeepOffsets",
     [](ComposerFixture &f) {
         // Each emoji is two UTF-16 units. Bold must still start exactly at b, and the list must
         // still cover the second line, so positions stay aligned past the surrogate pairs.
         f.type(QStringLiteral("\U0001F600"));
         bold(f);
         f.type(QStringLiteral("b"));
         bold(f);
         f.newline();
         f.controller.toggleBullet();
         f.type(QStringLiteral("\U0001F680x"));
     },
     "<p>\U0001F600<strong>b</strong></p><ul><li><p>\U0001F680x</p></li></ul>"},
};

class ComposerSerialize : public ::testing::TestWithParam<SerializeCase> {};

TEST_P(ComposerSerialize, WritesTheMessageDialect)
{
    // Each case gets its own fixture, so no state carries over between cases.
    ComposerFixture f;
    GetParam().build(f);
    EXPECT_EQ(f.html(), std::string(GetParam().expected));
}

// The lambda makes names such as Documents/ComposerSerialize.WritesTheMessageDialect/BulletList.
INSTANTIATE_TEST_SUITE_P(Documents, ComposerSerialize, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

// text() drops the line breaks at both ends but keeps the spaces around a.
TEST(ComposerText, TrimsOnlyLineBreaks)
{
    ComposerFixture f;
    f.newline();
    f.type(QStringLiteral("  a  "));
    f.newline();
    EXPECT_EQ(f.controller.text(), QStringLiteral("  a  "));
}

// With no editor, serialize() and text() return empty strings. The toggle and trait calls
// complete, after which tryToggleCodeFence() reports false and hasText() reports false.
TEST(ComposerText, WithoutEditorEverythingIsEmpty)
{
    ComposerController controller;
    EXPECT_EQ(controller.serialize(), QString());
    EXPECT_EQ(controller.text(), QString());
    controller.toggleBullet();
    controller.applyFontTrait(ComposerController::Trait::Bold);
    EXPECT_FALSE(controller.tryToggleCodeFence());
    EXPECT_FALSE(controller.hasText());
}
