// The live markdown-like rules and the code fences of the composer engine.
#include "text/ComposerController.h"

#include "text/ComposerEditGuard.h"
#include "text/ComposerTextView.h"
#include "text/TextFonts.h"
#include "theme/Theme.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <array>

namespace {

enum class RuleKind { Code, Bold, Strike, Italic };

struct Rule {
    RuleKind kind;
    QRegularExpression pattern;
};

// Tried in this order; each fires only when its closing delimiter is the last
// thing before the caret. The italic rule refuses a star that belongs to a
// double star on either side.
const std::array<Rule, 4> &rules()
{
    static const std::array<Rule, 4> table{{
        {RuleKind::Code, QRegularExpression(QStringLiteral("`([^`\n]+)`$"))},
        {RuleKind::Bold, QRegularExpression(QStringLiteral("\\*\\*([^*\n]+)\\*\\*$"))},
        {RuleKind::Strike, QRegularExpression(QStringLiteral("~~([^~\n]+)~~$"))},
        {RuleKind::Italic, QRegularExpression(QStringLiteral("(?<!\\*)\\*([^*\n]+)\\*(?!\\*)$"))},
    }};
    return table;
}

const QRegularExpression &openingFence()
{
    static const QRegularExpression pattern(QStringLiteral("^```[A-Za-z0-9_+.-]*$"));
    return pattern;
}

} // namespace

void ComposerController::applyMarkdownRules()
{
    if (m_applyingRule || !edit() || edit()->textCursor().hasSelection())
        return;
    const QString raw = rawText();
    if (raw.isEmpty())
        return;
    const int caret = caretPosition();
    const int paragraphStart = paragraphRange(caret).start;
    if (isCodeLineAt(paragraphStart))
        return;
    const QString prefix = raw.mid(paragraphStart, caret - paragraphStart);

    for (const Rule &rule : rules()) {
        if (!rule.pattern.isValid())
            continue;
        const QRegularExpressionMatch match = rule.pattern.match(prefix);
        if (!match.hasMatch())
            continue;

        const QString inner = match.captured(1);
        const int start = paragraphStart + int(match.capturedStart());
        const int innerLength = int(inner.size());
        FlagScope applying(m_applyingRule);
        EditGuard guard(this);

        // The replacement takes the attributes of the first replaced character.
        const QTextCharFormat startFormat = formatAt(start);
        QTextCursor cursor(edit()->document());
        // One undo step for the whole rule: the next undo brings the
        // delimiters back, the one after that removes the typing.
        cursor.beginEditBlock();
        cursor.setPosition(start);
        cursor.setPosition(start + int(match.capturedLength()), QTextCursor::KeepAnchor);
        cursor.insertText(inner, startFormat);

        QTextCharFormat format;
        QFont font = TextFonts::fontOf(startFormat);
        switch (rule.kind) {
        case RuleKind::Code:
            format = TextFonts::fontFormat(TextFonts::codeFont());
            break;
        case RuleKind::Bold:
            font.setWeight(QFont::Bold);
            format = TextFonts::fontFormat(font);
            break;
        case RuleKind::Italic:
            font.setItalic(true);
            format = TextFonts::fontFormat(font);
            break;
        case RuleKind::Strike:
            format.setFontStrikeOut(true);
            break;
        }
        cursor.setPosition(start);
        cursor.setPosition(start + innerLength, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
        cursor.endEditBlock();
        setCaret(start + innerLength);
        // Only the delimited text changes style: typing goes on in the style
        // the opening delimiter had, not in the new one.
        setTypingFormat(startFormat, true);
        return;
    }
}

bool ComposerController::tryToggleCodeFence()
{
    if (!edit())
        return false;
    const Range para = paragraphRange(caretPosition());
    const QString line = rawText().mid(para.start, para.length).trimmed();

    QTextCharFormat typing;
    if (isCodeLineAt(para.start)) {
        if (line != QLatin1String("```"))
            return false;
        typing = TextFonts::fontFormat(TextFonts::systemFont());
        typing.setForeground(Theme::text());
    } else if (openingFence().match(line).hasMatch()) {
        typing = TextFonts::fontFormat(TextFonts::codeFont());
        typing.setBackground(m_codeBackground);
        typing.setForeground(QColor(Qt::white));
    } else {
        return false;
    }

    FlagScope applying(m_applyingRule);
    EditGuard guard(this);
    QTextCursor cursor(edit()->document());
    cursor.setPosition(para.start);
    cursor.setPosition(para.start + para.length, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    setCaret(para.start);
    // An empty line keeps the style it is to be typed in, also when the caret
    // leaves and comes back.
    if (edit()->textCursor().block().length() == 1) {
        QTextCursor blockCursor = edit()->textCursor();
        blockCursor.setBlockCharFormat(typing);
    }
    setTypingFormat(typing, true);
    return true;
}
