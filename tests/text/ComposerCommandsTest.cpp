/*
 * Exercises ComposerController's formatting commands on a ComposerFixture, typing through real key
 * events and reading the result back as serialized HTML. With a selection, a command formats that
 * range; with a bare caret, it sets the format of what is typed next. Bullet, quote and code block
 * act on the whole current line. Other tests check that formatting never counts as typing, that
 * the toolbar and emoji menu drive the same commands without taking focus, and that colours follow
 * the appearance choice.
 */
#include "ComposerFixture.h"

#include "text/TextFonts.h"
#include "theme/Theme.h"

#include <QMenu>
#include <QTextBlock>
#include <QToolButton>

// With no selection, bold touches only the typing format: "ab" stays plain and the next "c" comes
// out inside strong.
TEST(ComposerCommands, BoldWithACaretChangesOnlyWhatIsTypedNext)
{
    ComposerFixture f;
    f.type(QStringLiteral("ab"));
    f.controller.applyFontTrait(ComposerController::Trait::Bold);
    EXPECT_EQ(f.html(), "<p>ab</p>");
    f.type(QStringLiteral("c"));
    EXPECT_EQ(f.html(), "<p>ab<strong>c</strong></p>");
}

// On a selection, the direction of the toggle is taken from the typing format. The first Italic on
// plain "abc" turns it on; the second, on the now-italic range, turns it off.
TEST(ComposerCommands, TraitOnASelectionDecidesFromTheTypingFormat)
{
    ComposerFixture f;
    f.type(QStringLiteral("abc"));
    f.select(0, 3);
    f.controller.applyFontTrait(ComposerController::Trait::Italic);
    EXPECT_EQ(f.html(), "<p><em>abc</em></p>");
    f.select(0, 3);
    f.controller.applyFontTrait(ComposerController::Trait::Italic);
    EXPECT_EQ(f.html(), "<p>abc</p>");
}

// Selecting 1..3 of "abcd" strikes "bc". Inline code on 0..1 then wraps "a" and leaves the strike
// alone.
TEST(ComposerCommands, StrikeAndInlineCodeToggleOnASelection)
{
    ComposerFixture f;
    f.type(QStringLiteral("abcd"));
    f.select(1, 3);
    f.controller.toggleStrikethrough();
    EXPECT_EQ(f.html(), "<p>a<s>bc</s>d</p>");
    f.select(0, 1);
    f.controller.toggleInlineCode();
    EXPECT_EQ(f.html(), "<p><code>a</code><s>bc</s>d</p>");
}

// The bullet goes in as two characters, a bullet and a space, with the caret right after them at
// position 2. A second toggle removes both, leaving a plain paragraph.
TEST(ComposerCommands, BulletTwiceRestoresTheLine)
{
    ComposerFixture f;
    f.type(QStringLiteral("item"));
    f.controller.toggleBullet();
    EXPECT_EQ(f.controller.text(), QStringLiteral("\u2022 item"));
    EXPECT_EQ(f.editor()->textCursor().position(), 2);
    f.controller.toggleBullet();
    EXPECT_EQ(f.controller.text(), QStringLiteral("item"));
    EXPECT_EQ(f.html(), "<p>item</p>");
}

// On an empty editor the bullet is a real edit: it reports a change, makes hasText true, and a
// single undo takes it back out.
TEST(ComposerCommands, BulletCountsAsAUserEdit)
{
    ComposerFixture f;
    int changes = 0;
    f.controller.onTextChange = [&] { ++changes; };
    f.controller.toggleBullet();
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(f.controller.hasText());
    f.editor()->undo();
    EXPECT_EQ(f.controller.text(), QString());
}

// Quote indents the block by at least 20 and italicizes it; a second toggle puts the margin back
// to 0 and the text back to plain.
TEST(ComposerCommands, QuoteTogglesIndentAndItalic)
{
    ComposerFixture f;
    f.type(QStringLiteral("q"));
    f.controller.toggleQuote();
    EXPECT_GE(f.editor()->textCursor().block().blockFormat().leftMargin(), 20);
    EXPECT_EQ(f.html(), "<blockquote><p><em>q</em></p></blockquote>");
    f.controller.toggleQuote();
    EXPECT_EQ(f.editor()->textCursor().block().blockFormat().leftMargin(), 0);
    EXPECT_EQ(f.html(), "<p>q</p>");
}

// With the caret inside "ab", the code block still styles the whole line, so position 1 has the
// code background and white text. Toggling off gives the theme's text colour back rather than
// leaving the text white.
TEST(ComposerCommands, CodeBlockToggleStylesTheWholeLineAndBack)
{
    ComposerFixture f;
    f.type(QStringLiteral("ab"));
    f.caretTo(1);
    f.controller.toggleCodeBlock();
    QTextCursor probe(f.editor()->document());
    probe.setPosition(1);
    EXPECT_EQ(probe.charFormat().background().color(), QColor(0x2B, 0x2D, 0x31));
    EXPECT_EQ(probe.charFormat().foreground().color(), QColor(Qt::white));
    EXPECT_EQ(f.html(), "<pre><code>ab</code></pre>");
    f.controller.toggleCodeBlock();
    probe.setPosition(1);
    EXPECT_EQ(probe.charFormat().foreground().color(), Theme::text());
    EXPECT_EQ(f.html(), "<p>ab</p>");
}

// An empty last line carries no style of its own, whatever the line above
// it was: both block toggles turn their style on there.
TEST(ComposerCommands, CodeBlockButtonOnAnEmptyLastLineTurnsTheBlockOn)
{
    // The caret is on the empty line after "p", so the toggle turns the block on there and only
    // "c" is code.
    ComposerFixture f;
    f.type(QStringLiteral("p"));
    f.newline();
    f.controller.toggleCodeBlock();
    f.type(QStringLiteral("c"));
    EXPECT_EQ(f.html(), "<p>p</p><pre><code>c</code></pre>");

    // Here the line above is already code. The toggle on the empty new line still turns the style
    // on, so "c" and "d" end up in one block joined by a newline.
    ComposerFixture after;
    after.controller.toggleCodeBlock();
    after.type(QStringLiteral("c"));
    after.newline();
    after.controller.toggleCodeBlock();
    after.type(QStringLiteral("d"));
    EXPECT_EQ(after.html(), "<pre><code>c\nd</code></pre>");
}

// Each quoted line serializes as its own blockquote, so the two lines give two elements.
TEST(ComposerCommands, QuoteButtonOnAnEmptyLastLineTurnsTheQuoteOn)
{
    ComposerFixture f;
    f.type(QStringLiteral("q"));
    f.controller.toggleQuote();
    f.newline();
    f.controller.toggleQuote();
    f.type(QStringLiteral("r"));
    EXPECT_GE(f.editor()->textCursor().block().blockFormat().leftMargin(), 20);
    EXPECT_EQ(f.html(), "<blockquote><p><em>q</em></p></blockquote>"
                        "<blockquote><p><em>r</em></p></blockquote>");
}

// The signal fires only when blankness flips. Two spaces stay quiet, "ab" sends true once, and
// backspacing to the spaces sends false once.
TEST(ComposerCommands, TextChangeNotifiesHasTextOnlyOnRealChange)
{
    ComposerFixture f;
    QList<bool> seen;
    QObject::connect(&f.controller, &ComposerController::hasTextChanged,
                     [&](bool value) { seen << value; });
    f.type(QStringLiteral("  "));
    EXPECT_TRUE(seen.isEmpty());
    f.type(QStringLiteral("ab"));
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

// Bold and code block on a selection change formats only, so onTextChange, which tracks typing,
// stays at zero.
TEST(ComposerCommands, FormattingASelectionIsNotTyping)
{
    ComposerFixture f;
    f.type(QStringLiteral("abc"));
    int changes = 0;
    f.controller.onTextChange = [&] { ++changes; };
    f.select(0, 3);
    f.controller.applyFontTrait(ComposerController::Trait::Bold);
    f.controller.toggleCodeBlock();
    EXPECT_EQ(changes, 0);
}

// clear() also drops the typing format left by quote and inline code, so the next "y" is a plain
// paragraph in the theme's text colour.
TEST(ComposerCommands, ClearEmptiesAndResetsTyping)
{
    ComposerFixture f;
    f.controller.toggleQuote();
    f.controller.toggleInlineCode();
    f.type(QStringLiteral("x"));
    f.controller.clear();
    EXPECT_FALSE(f.controller.hasText());
    EXPECT_EQ(f.controller.text(), QString());
    f.type(QStringLiteral("y"));
    EXPECT_EQ(f.html(), "<p>y</p>");
    EXPECT_EQ(f.editor()->currentCharFormat().foreground().color(), Theme::text());
}

// The buttons take no focus, so after the bold click the caret is still in the editor and the
// typed "b" is bold. The attach and send buttons each call their controller callback once and
// leave the text as it is.
TEST(ComposerCommands, ToolbarButtonsDriveTheEngineAndLeaveFocusInTheEditor)
{
    ComposerFixture f;
    f.view.activateWindow();
    const auto buttons = f.view.toolbarButtons();
    ASSERT_EQ(buttons.size(), 10);
    QStringList titles;
    for (QToolButton *b : buttons) {
        titles << b->text();
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(titles, (QStringList{"B", "I", "S", "</>", "```", "\u275D", "\u2261", "\U0001F60A",
                                   "\U0001F4CE", "Send"}));
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Bold (Ctrl+B)"));
    EXPECT_EQ(buttons[4]->toolTip(), QStringLiteral("Code block (Ctrl+Alt+C)"));
    EXPECT_EQ(buttons[6]->toolTip(), QStringLiteral("Bullet list (Ctrl+Shift+8)"));

    int attaches = 0, sends = 0;
    f.controller.onAttach = [&] { ++attaches; };
    f.controller.onSend = [&] { ++sends; };
    buttons[0]->click();
    f.type(QStringLiteral("b"));
    buttons[8]->click();
    buttons[9]->click();
    EXPECT_EQ(f.html(), "<p><strong>b</strong></p>");
    EXPECT_EQ(attaches, 1);
    EXPECT_EQ(sends, 1);
}

TEST(ComposerCommands, EmojiMenuOffersTheTwelveAndInsertsAsTyping)
{
    ComposerFixture f;
    QMenu *menu = f.controller.showEmojiMenu(f.view.emojiButton());
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 12);
    EXPECT_EQ(actions[2]->text(), QStringLiteral("\u2764\uFE0F"));
    EXPECT_EQ(actions[11]->text(), QStringLiteral("\U0001F680"));
    f.type(QStringLiteral("hi "));
    // Triggering a menu action inserts its emoji at the caret as if typed, so hasText turns true.
    actions[3]->trigger();
    EXPECT_EQ(f.controller.text(), QStringLiteral("hi \U0001F44D"));
    EXPECT_TRUE(f.controller.hasText());
    // Drawn from the colour emoji font; what is typed next is not.
    QTextCursor probe(f.editor()->document());
    // A cursor's charFormat is that of the character before it. Position 4 reads the emoji, which
    // starts at 3 and spans two UTF-16 units; position 6 reads the "1" typed after it.
    probe.setPosition(4);
    EXPECT_EQ(probe.charFormat().fontFamilies().toStringList().value(0),
              QStringLiteral("Noto Color Emoji"));
    f.type(QStringLiteral("1"));
    probe.setPosition(6);
    EXPECT_NE(probe.charFormat().fontFamilies().toStringList().value(0),
              QStringLiteral("Noto Color Emoji"));
    EXPECT_EQ(f.html(), "<p>hi \U0001F44D1</p>");
    menu->close();
}

TEST(ComposerAppearance, TypedTextFollowsTheAppearanceAndCodeStaysWhite)
{
    // The appearance controller is process-wide, so the test starts from Light and resets to
    // System at the end for later tests.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Light);
    ComposerFixture f;
    f.type(QStringLiteral("ab"));
    f.newline();
    f.controller.toggleCodeBlock();
    f.type(QStringLiteral("c"));
    int changes = 0;
    f.controller.onTextChange = [&] { ++changes; };

    // Switching to Dark recolours text in place: plain "ab" takes the dark text colour while the
    // code "c", read at 4, stays white. None of this counts as a change or alters the HTML.
    AppearanceController::instance().setChoice(AppearanceController::Choice::Dark);
    QTextCursor probe(f.editor()->document());
    probe.setPosition(1);
    EXPECT_EQ(probe.charFormat().foreground().color(), QColor(0xD1, 0xD2, 0xD3));
    probe.setPosition(4);
    EXPECT_EQ(probe.charFormat().foreground().color(), QColor(Qt::white));
    EXPECT_EQ(f.editor()->palette().color(QPalette::Text), QColor(0xD1, 0xD2, 0xD3));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(f.html(), "<p>ab</p><pre><code>c</code></pre>");
    AppearanceController::instance().setChoice(AppearanceController::Choice::System);
}

TEST(ComposerEmoji, TypedEmojiIsDrawnInColourAndTextAfterItIsNot)
{
    ComposerFixture f;
    f.type(QStringLiteral("a\U0001F600b"));
    QTextCursor probe(f.editor()->document());
    // The emoji occupies positions 1 and 2 as a surrogate pair: probe 2 reads it and probe 4 reads
    // the "b".
    probe.setPosition(2);
    EXPECT_EQ(probe.charFormat().fontFamilies().toStringList().value(0),
              QStringLiteral("Noto Color Emoji"));
    probe.setPosition(4);
    EXPECT_NE(probe.charFormat().fontFamilies().toStringList().value(0),
              QStringLiteral("Noto Color Emoji"));
    EXPECT_EQ(f.html(), "<p>a\U0001F600b</p>");
}

// An emoji typed in inline code stays in the code run, so "x" and the emoji share one code
// element.
TEST(ComposerEmoji, EmojiInCodeKeepsTheCodeFont)
{
    ComposerFixture f;
    f.controller.toggleInlineCode();
    f.type(QStringLiteral("x\U0001F600"));
    EXPECT_EQ(f.html(), "<p><code>x\U0001F600</code></p>");
}
