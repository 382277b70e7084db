/*
 * Tests the markdown-style rules that format text as it is typed. Typing a closing delimiter turns
 * the text between the marks into bold, italic, strike or inline code and removes the marks. Each
 * rule is one undo step of its own, does not fire in a code block or with a selection, and leaves
 * the caret after the formatted text. A line holding just three backticks, optionally followed by
 * a tag, makes Return open or close a code block instead of sending.
 */
#include "ComposerFixture.h"

#include "text/TextFonts.h"

#include <QFontInfo>
#include <QTextBlock>

namespace {

struct RuleCase {
    const char *name;
    const char *typed;
    const char *expected;
};

// In BackticksCode the '<' inside the code is escaped as &lt;, so the code run is serialized as
// text.
const RuleCase ruleCases[] = {
    {"DoubleStarsBold", "**word**", "<p><strong>word</strong></p>"},
    {"SingleStarsItalic", "*word*", "<p><em>word</em></p>"},
    {"DoubleTildesStrike", "~~word~~", "<p><s>word</s></p>"},
    {"BackticksCode", "`a<b`", "<p><code>a&lt;b</code></p>"},
    {"AfterOtherText", "say **hi**", "<p>say <strong>hi</strong></p>"},
    {"TypingGoesOnInTheOpeningStyle", "**b** plain", "<p><strong>b</strong> plain</p>"},
    // Pattern 2 needs both closing stars, pattern 4 refuses a star next to a star.
    {"SingleStarAfterDoubleRefused", "**word*", "<p>**word*</p>"},
    {"EmptyDelimitersIgnored", "````", "<p>````</p>"},
    // Bold fires at "**x**", then code at "`x`": the code font replaces the bold one.
    {"CodeAfterBoldReplacesTheFont", "`**x**`", "<p><code>x</code></p>"},
};

class ComposerRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ComposerRules, FireAsTheClosingDelimiterIsTyped)
{
    ComposerFixture f;
    f.type(QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(f.html(), std::string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Typed, ComposerRules, ::testing::ValuesIn(ruleCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct UndoCase {
    const char *name;
    const char *typed;
    const char *formatted;
};

const UndoCase undoCases[] = {
    {"Bold", "x **b**", "<p>x <strong>b</strong></p>"},
    {"Italic", "x *i*", "<p>x <em>i</em></p>"},
    {"Code", "x `c`", "<p>x <code>c</code></p>"},
    {"Strike", "x ~~s~~", "<p>x <s>s</s></p>"},
};

class ComposerRuleUndo : public ::testing::TestWithParam<UndoCase> {};

// The first undo takes back the rule's formatting, the next one the typing;
// redo brings both back. The rule must not fire again on the undone text.
TEST_P(ComposerRuleUndo, OneStepForTheRuleThenTheTyping)
{
    ComposerFixture f;
    const QString typed = QString::fromUtf8(GetParam().typed);
    f.type(typed);
    ASSERT_EQ(f.html(), std::string(GetParam().formatted));

    // The first Ctrl+Z puts the delimiters back: the typed text returns as a plain, HTML-escaped
    // paragraph.
    f.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.controller.text(), typed);
    EXPECT_EQ(f.html(), "<p>" + typed.toHtmlEscaped().toStdString() + "</p>");

    // The typing goes in as few steps as Qt merges it into; the stack empties.
    QTextDocument *doc = f.editor()->document();
    // Capped at the text's length so the loop always ends; it stops as soon as nothing is left to
    // undo.
    for (int i = 0; i < typed.size() && doc->availableUndoSteps() > 0; ++i)
        f.key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(doc->availableUndoSteps(), 0);
    EXPECT_EQ(f.controller.text(), QString());
    EXPECT_FALSE(f.controller.hasText());

    // Allows one step more than the characters typed, for the rule's own redo step.
    for (int i = 0; i <= typed.size() && doc->availableRedoSteps() > 0; ++i)
        f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.html(), std::string(GetParam().formatted));
}

INSTANTIATE_TEST_SUITE_P(Rules, ComposerRuleUndo, ::testing::ValuesIn(undoCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST(ComposerRulesDetail, CaretLandsRightAfterTheFormattedText)
{
    ComposerFixture f;
    f.type(QStringLiteral("a **bc** d"));
    // "a bc d": the rule fired after "**bc**", then " d" was typed after it.
    EXPECT_EQ(f.controller.text(), QStringLiteral("a bc d"));
    // Position 6 is the end of "a bc d": the four stars are gone, and the caret follows the " d"
    // typed after the rule fired.
    EXPECT_EQ(f.editor()->textCursor().position(), 6);
}

// Inline code changes only the font and adds no background brush, unlike a code block.
TEST(ComposerRulesDetail, InlineCodeGetsTheCodeFontOnly)
{
    ComposerFixture f;
    f.type(QStringLiteral("`x`"));
    QTextCursor cursor(f.editor()->document());
    cursor.setPosition(1);
    const QTextCharFormat format = cursor.charFormat();
    EXPECT_TRUE(TextFonts::isCodeFormat(format));
    EXPECT_EQ(format.background().style(), Qt::NoBrush);
    // Recognised by its requested name, drawn from an installed monospaced font.
    EXPECT_TRUE(QFontInfo(TextFonts::fontOf(format)).fixedPitch());
}

TEST(ComposerRulesDetail, NothingFiresInsideACodeBlock)
{
    ComposerFixture f;
    f.controller.toggleCodeBlock();
    // Inside a code block every delimiter stays literal, and the "<" rules never run on this text.
    f.type(QStringLiteral("**x** *y* `z`"));
    EXPECT_EQ(f.html(), "<pre><code>**x** *y* `z`</code></pre>");
}

TEST(ComposerRulesDetail, NothingFiresWithASelection)
{
    ComposerFixture f;
    f.type(QStringLiteral("**y*"));
    f.select(0, 1);
    // A change that arrives while text is selected (here: from outside the keyboard).
    QTextCursor end(f.editor()->document());
    end.movePosition(QTextCursor::End);
    // The last star comes from a separate cursor while 0..1 is selected in the editor, so the rule
    // would have made "y" bold, yet the stars stay.
    end.insertText(QStringLiteral("*"));
    EXPECT_EQ(f.controller.text(), QStringLiteral("**y**"));
    EXPECT_EQ(f.html(), "<p>**y**</p>");
}

TEST(ComposerFences, OpeningFenceWithLanguageStartsACodeBlockAndDoesNotSend)
{
    ComposerFixture f;
    int sends = 0;
    f.controller.onSend = [&] { ++sends; };
    f.type(QStringLiteral("intro"));
    f.newline();
    f.type(QStringLiteral("```c++"));
    // Return on "```c++" opens a code block instead of sending. The fence line is removed, leaving
    // "intro", and position 6 is the start of the new line after it, already in the code format.
    f.key(Qt::Key_Return);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(f.controller.text(), QStringLiteral("intro"));
    EXPECT_EQ(f.editor()->textCursor().position(), 6);
    EXPECT_TRUE(TextFonts::isCodeFormat(f.editor()->currentCharFormat()));
    f.type(QStringLiteral("int a;"));
    f.newline();
    f.type(QStringLiteral("a<1"));
    EXPECT_EQ(f.html(), "<p>intro</p><pre><code>int a;\na&lt;1</code></pre>");
}

TEST(ComposerFences, ClosingFenceEndsTheBlockAndTypingReturnsToBody)
{
    ComposerFixture f;
    int sends = 0;
    f.controller.onSend = [&] { ++sends; };
    f.type(QStringLiteral("```"));
    f.key(Qt::Key_Return);
    f.type(QStringLiteral("code"));
    f.newline();
    f.type(QStringLiteral("```"));
    // A bare fence closes the block and is itself removed; text typed after it is body again,
    // where the bold rule fires.
    f.key(Qt::Key_Return);
    EXPECT_EQ(sends, 0);
    f.type(QStringLiteral("**after**"));
    EXPECT_EQ(f.html(), "<pre><code>code</code></pre><p><strong>after</strong></p>");
}

struct FenceCase {
    const char *name;
    const char *line;
};

// Lines that only look like fences: text before the backticks, two backticks, a space before the
// tag, or a tag character outside those accepted. Return sends on each, and the line stays as
// typed.
const FenceCase notFences[] = {
    {"TextBefore", "a```"},
    {"TwoBackticks", "``"},
    {"SpaceInTag", "``` py"},
    {"ForeignTagCharacter", "```py!"},
};

class ComposerNotAFence : public ::testing::TestWithParam<FenceCase> {};

TEST_P(ComposerNotAFence, ReturnSendsInstead)
{
    ComposerFixture f;
    int sends = 0;
    f.controller.onSend = [&] { ++sends; };
    f.type(QString::fromUtf8(GetParam().line));
    f.key(Qt::Key_Return);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(f.controller.text(), QString::fromUtf8(GetParam().line));
}

INSTANTIATE_TEST_SUITE_P(Lines, ComposerNotAFence, ::testing::ValuesIn(notFences),
                         [](const auto &info) { return std::string(info.param.name); });

// Inside an open code block, a tagged fence line is an ordinary line, so Return sends.
TEST(ComposerFences, ReturnInsideCodeBlockOnOrdinaryLineSends)
{
    ComposerFixture f;
    int sends = 0;
    f.controller.onSend = [&] { ++sends; };
    f.controller.toggleCodeBlock();
    f.type(QStringLiteral("```py"));
    f.key(Qt::Key_Return);
    EXPECT_EQ(sends, 1);
}
