/*
 * Editing logic for the rich composer, working on the QTextEdit held in textView: formatting
 * toggles, reading text, and reacting to changes. Styles live only in the document's formats: a
 * code line is recognised by a background of exactly m_codeBackground, a quote by a block left
 * margin of at least quoteThreshold, a bullet by the marker at the start of a paragraph.
 * Programmatic edits are wrapped in EditGuard, and textDidChange returns at once while isEditing()
 * holds. Otherwise textDidChange runs the markdown and emoji passes (not during history replay),
 * tracks whether there is text, emits hasTextChanged on a change, and calls onTextChange.
 */
#include "text/ComposerController.h"

#include "text/ComposerEditGuard.h"
#include "text/ComposerTextView.h"
#include "text/TextFonts.h"
#include "theme/Theme.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// The margin given to a new quote; it is above quoteThreshold.
constexpr int quoteIndent = 24;
// Any block with a left margin of 20 or more counts as a quote, whether or not toggleQuote set it.
constexpr int quoteThreshold = 20;
// The marker is two characters, bullet plus space, which is what the +2 caret step in toggleBullet
// relies on.
const QString bulletPrefix = QStringLiteral("\u2022 ");

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

ComposerController::ComposerController(QObject *parent)
    : QObject(parent), m_codeBackground(Theme::hex(QStringLiteral("#2B2D31")))
{
}

QTextCharFormat ComposerController::baseAttributes()
{
    QTextCharFormat format = TextFonts::fontFormat(TextFonts::systemFont());
    format.setForeground(Theme::text());
    return format;
}

QTextEdit *ComposerController::edit() const
{
    return textView.data();
}

QString ComposerController::rawText() const
{
    if (!edit())
        return {};
    // Each separator maps to a single '\n', so positions in the result match document positions
    // one to one.
    QString raw = edit()->document()->toRawText();
    for (QChar &c : raw) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return raw;
}

QString ComposerController::text() const
{
    const QString raw = rawText();
    qsizetype begin = 0;
    qsizetype end = raw.size();
    // Only line breaks are trimmed at each end, not spaces: "\n  hi \n\n" gives "  hi ".
    while (begin < end && isLineBreak(raw.at(begin)))
        ++begin;
    while (end > begin && isLineBreak(raw.at(end - 1)))
        --end;
    return raw.mid(begin, end - begin);
}

bool ComposerController::hasFormatAt(int position) const
{
    // characterCount includes the final paragraph separator, so valid positions run from 0 to
    // count minus 2; an empty document has count 1 and no valid position.
    return edit() && position >= 0 && position < edit()->document()->characterCount() - 1;
}

QTextCharFormat ComposerController::formatAt(int position) const
{
    if (!hasFormatAt(position))
        return {};
    const QTextBlock block = edit()->document()->findBlock(position);
    // The block's own separator: what an empty line is typed with.
    if (position == block.position() + block.length() - 1)
        return block.charFormat();
    // Looks for the fragment covering the position; if none does, the block's own character format
    // is the answer.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(position))
            return fragment.charFormat();
    }
    return block.charFormat();
}

bool ComposerController::isCodeLineAt(int position) const
{
    if (!hasFormatAt(position))
        return false;
    const QTextCharFormat format = formatAt(position);
    if (!format.hasProperty(QTextFormat::BackgroundBrush))
        return false;
    const QBrush brush = format.background();
    // The brush must be set explicitly and be non-empty: turning a code block off stores an empty
    // brush, which fails here.
    return brush.style() != Qt::NoBrush && brush.color() == m_codeBackground;
}

bool ComposerController::isQuoteAt(int position) const
{
    if (!edit())
        return false;
    const QTextBlock block = edit()->document()->findBlock(position);
    // A position outside the document finds an invalid block and yields false.
    return block.isValid() && block.blockFormat().leftMargin() >= quoteThreshold;
}

ComposerController::Range ComposerController::paragraphRange(int position) const
{
    if (!edit())
        return {};
    const QTextDocument *doc = edit()->document();
    const int textLength = doc->characterCount() - 1;
    // Positions are clamped first. For "ab", a line break, then "cd", the first paragraph is {0,
    // 3}, separator included, and the last is {3, 2}; an empty last line gives length 0.
    const QTextBlock block = doc->findBlock(qBound(0, position, textLength));
    const int start = block.position();
    const int end = qMin(start + block.length(), textLength);
    return {start, qMax(0, end - start)};
}

int ComposerController::caretPosition() const
{
    if (!edit())
        return 0;
    const int textLength = edit()->document()->characterCount() - 1;
    // The selection start is clamped to the text length, so the caret never points at the final
    // separator.
    return qMin(textLength, edit()->textCursor().selectionStart());
}

void ComposerController::setCaret(int position)
{
    QTextCursor cursor = edit()->textCursor();
    // Clamped to the range 0 to text length, so out-of-range requests land at an end.
    cursor.setPosition(qBound(0, position, edit()->document()->characterCount() - 1));
    edit()->setTextCursor(cursor);
}

void ComposerController::setTypingFormat(const QTextCharFormat &format, bool replace)
{
    // With a selection Qt would format the selected text instead; there the
    // selection's own formats are what typing continues with.
    if (edit()->textCursor().hasSelection())
        return;
    // replace drops every current attribute; merge changes only those set in format.
    if (replace)
        edit()->setCurrentCharFormat(format);
    else
        edit()->mergeCurrentCharFormat(format);
}

void ComposerController::apply(const QTextCharFormat &format, int start, int length)
{
    if (!edit())
        return;
    EditGuard guard(this);
    if (length > 0) {
        QTextCursor cursor(edit()->document());
        cursor.setPosition(start);
        cursor.setPosition(start + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    } else {
        // With no range, the format changes only what is typed next.
        setTypingFormat(format, false);
    }
    // Focus is given back to the editor after each formatting change.
    edit()->setFocus(Qt::OtherFocusReason);
}

void ComposerController::applyFontTrait(Trait trait)
{
    if (!edit())
        return;
    QFont font = TextFonts::fontOf(edit()->currentCharFormat());
    // The toggle is decided by the format at the caret, so a selection with mixed weights gets the
    // opposite of what the caret shows, as a whole.
    if (trait == Trait::Bold)
        font.setWeight(TextFonts::isBold(font) ? QFont::Normal : QFont::Bold);
    else
        font.setItalic(!font.italic());
    const QTextCursor cursor = edit()->textCursor();
    apply(TextFonts::fontFormat(font), cursor.selectionStart(),
          cursor.selectionEnd() - cursor.selectionStart());
}

void ComposerController::toggleStrikethrough()
{
    if (!edit())
        return;
    const QTextCharFormat typing = edit()->currentCharFormat();
    // An unset strike-out property counts as not struck, so the first toggle turns strike-out on.
    const bool struck = typing.hasProperty(QTextFormat::FontStrikeOut) && typing.fontStrikeOut();
    QTextCharFormat format;
    format.setFontStrikeOut(!struck);
    const QTextCursor cursor = edit()->textCursor();
    apply(format, cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
}

void ComposerController::toggleInlineCode()
{
    if (!edit())
        return;
    const bool isCode = TextFonts::isCodeFormat(edit()->currentCharFormat());
    // Code turns back into the system font; anything else becomes the code font.
    const QFont font = isCode ? TextFonts::systemFont() : TextFonts::codeFont();
    const QTextCursor cursor = edit()->textCursor();
    apply(TextFonts::fontFormat(font), cursor.selectionStart(),
          cursor.selectionEnd() - cursor.selectionStart());
}

void ComposerController::toggleCodeBlock()
{
    if (!edit())
        return;
    const Range para = paragraphRange(caretPosition());
    // An empty last line has no characters and so no style: the toggle
    // always turns the block on there.
    const bool isCode = para.length > 0 && isCodeLineAt(para.start);
    QTextCharFormat format;
    // Turning off stores an empty brush rather than removing the property, so the merge overwrites
    // the code background.
    if (isCode) {
        format = TextFonts::fontFormat(TextFonts::systemFont());
        format.setBackground(QBrush());
        format.setForeground(Theme::text());
    } else {
        format = TextFonts::fontFormat(TextFonts::codeFont());
        format.setBackground(m_codeBackground);
        format.setForeground(QColor(Qt::white));
    }
    // For every paragraph but the last, the range includes its separator, so that separator takes
    // the format too; formatAt reads it for empty lines.
    apply(format, para.start, para.length);
    EditGuard guard(this);
    // The typing format is set as well, so what is typed next continues the block; with a
    // selection this does nothing.
    setTypingFormat(format, false);
}

void ComposerController::toggleQuote()
{
    if (!edit())
        return;
    const Range para = paragraphRange(caretPosition());
    // As for code blocks: an empty last line is never a quote yet.
    const bool wasQuote = para.length > 0 && isQuoteAt(para.start);
    {
        EditGuard guard(this);
        QTextCursor cursor(edit()->document());
        cursor.setPosition(para.start);
        QTextBlockFormat block;
        // Leaving a quote sets the margin to 0; the text indent is reset to 0 either way.
        block.setLeftMargin(wasQuote ? 0 : quoteIndent);
        block.setTextIndent(0);
        cursor.mergeBlockFormat(block);
    }
    QFont font = TextFonts::systemFont();
    // Quoted text is italic; leaving a quote resets the paragraph to the system font, not italic.
    font.setItalic(!wasQuote);
    apply(TextFonts::fontFormat(font), para.start, para.length);
}

void ComposerController::toggleBullet()
{
    if (!edit())
        return;
    const Range para = paragraphRange(caretPosition());
    const QString raw = rawText();
    // Ordinary text input, so the change is undoable and notified like typing.
    QTextCursor cursor(edit()->document());
    cursor.setPosition(para.start);
    // rawText positions match the document's, so the marker is looked for exactly at the paragraph
    // start.
    if (raw.mid(para.start, bulletPrefix.size()) == bulletPrefix) {
        cursor.setPosition(para.start + int(bulletPrefix.size()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        // Typed text takes the typing format, wherever the marker goes.
        cursor.insertText(bulletPrefix, edit()->currentCharFormat());
    }
    // The caret goes two characters past the paragraph start, clamped to the text end: after
    // adding the marker it sits just behind it; after removing it from "• ab" it lands after "ab".
    setCaret(qMin(para.start + 2, edit()->document()->characterCount() - 1));
}

void ComposerController::replayHistory(const std::function<void()> &step)
{
    // Holds m_replayingHistory for as long as step runs, so textDidChange skips the markdown and
    // emoji passes for undo and redo.
    FlagScope replaying(m_replayingHistory);
    step();
}

void ComposerController::textDidChange()
{
    if (isEditing())
        return;
    // A rule firing on undone text would undo the undo, and its own edit
    // would wipe the redo steps.
    if (!m_replayingHistory) {
        applyMarkdownRules();
        colourEmoji();
    }
    // Whitespace-only content counts as empty, and the signal fires only when this state changes.
    const bool nowHasText = !rawText().trimmed().isEmpty();
    if (nowHasText != m_hasText) {
        m_hasText = nowHasText;
        emit hasTextChanged(m_hasText);
    }
    if (onTextChange)
        onTextChange();
}

void ComposerController::clear()
{
    if (!edit())
        return;
    {
        EditGuard guard(this);
        QTextDocument *doc = edit()->document();
        QTextCursor cursor(doc);
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        // Resets block margins and the block's character format, so a cleared composer keeps no
        // quote indent or code style on its empty line.
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(baseAttributes());
        edit()->setTextCursor(cursor);
        edit()->setCurrentCharFormat(baseAttributes());
        // What was sent is gone; undo must not bring it back.
        doc->clearUndoRedoStacks();
    }
    // This clear runs under the guard, so the change to empty is reported here directly.
    if (m_hasText) {
        m_hasText = false;
        emit hasTextChanged(false);
    }
    edit()->viewport()->update();
}

void ComposerController::attachAction()
{
    if (onAttach)
        onAttach();
}

void ComposerController::sendAction()
{
    if (onSend)
        onSend();
}

void ComposerController::colourEmoji()
{
    if (!edit())
        return;
    // Only the caret's paragraph: that is where typing and input methods put
    // new emoji. Code keeps its font, so that it stays recognisable as code.
    const QTextBlock block = edit()->textCursor().block();
    QList<Range> ranges;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        // Code is left alone, and fragments already headed by the emoji family are skipped, so
        // repeated passes never stack the families.
        if (TextFonts::isCodeFormat(format) ||
            format.property(QTextFormat::FontFamilies).toStringList().value(0) ==
                TextFonts::emojiFamilies().first())
            continue;
        const QString text = fragment.text();
        for (qsizetype i = 0; i < text.size();) {
            qsizetype end = i;
            // Adjacent emoji join into one range while emojiLengthAt keeps returning a non-zero
            // length.
            while (const int n = TextFonts::emojiLengthAt(text, end))
                end += n;
            if (end > i)
                ranges.append({fragment.position() + int(i), int(end - i)});
            // The scan jumps past a run, or moves one character when none started: in "aXYb", with
            // X and Y two-character emoji, one range starts at 1 with length 4.
            i = end > i ? end : i + 1;
        }
    }
    if (ranges.isEmpty())
        return;
    EditGuard guard(this);
    const QTextCharFormat typing = edit()->currentCharFormat();
    for (const Range &range : std::as_const(ranges)) {
        // Starts from the run's existing format, so its other attributes stay, and puts the emoji
        // families ahead of the current ones.
        QTextCharFormat format = formatAt(range.start);
        format.setFontFamilies(TextFonts::emojiFamilies() + TextFonts::fontOf(format).families());
        QTextCursor cursor(edit()->document());
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    // What is typed next keeps the text font.
    setTypingFormat(typing, true);
}
