// Writing the composer's content as message HTML.
#include "text/ComposerController.h"

#include "text/ComposerTextView.h"
#include "text/TextFonts.h"

#include <QTextBlock>
#include <QTextDocument>

namespace {

// The marker a bullet line starts with; serialize passes its length, 2, as inlineHTML's skip so
// the marker itself is not written into the item.
const QString bulletPrefix = QStringLiteral("\u2022 ");

QString escaped(const QString &text)
{
    QString out = text;
    // The ampersand goes first: done later, it would turn the '&' of each "&lt;" and "&gt;" just
    // written into "&amp;".
    out.replace(u'&', QLatin1String("&amp;"));
    out.replace(u'<', QLatin1String("&lt;"));
    out.replace(u'>', QLatin1String("&gt;"));
    return out;
}

// Nests the tags with code innermost and strong outermost: a bold italic code run "x" becomes
// <strong><em><code>x</code></em></strong>.
QString wrapped(const QString &text, const QTextCharFormat &format)
{
    const QFont font = TextFonts::fontOf(format);
    QString piece = escaped(text);
    if (TextFonts::isCodeFormat(format))
        piece = QLatin1String("<code>") + piece + QLatin1String("</code>");
    if (format.hasProperty(QTextFormat::FontStrikeOut) && format.fontStrikeOut())
        piece = QLatin1String("<s>") + piece + QLatin1String("</s>");
    if (font.italic())
        piece = QLatin1String("<em>") + piece + QLatin1String("</em>");
    if (TextFonts::isBold(font))
        piece = QLatin1String("<strong>") + piece + QLatin1String("</strong>");
    return piece;
}

} // namespace

// Writes the line from skip on. Offset is the line's document position, so subtracting it maps
// document positions to line indices: for "• hi" at offset 10 with skip 2, only fragments
// overlapping [12, 14) count, each clipped to that range.
QString ComposerController::inlineHTML(const QString &line, int offset, int skip) const
{
    const int start = offset + skip;
    const int end = start + qMax(int(line.size()) - skip, 0);
    if (end <= start)
        return {};

    // Runs are the document's fragments, with neighbours of equal format
    // joined (Qt may split a run without a change of format).
    QString out;
    QString runText;
    QTextCharFormat runFormat;
    bool haveRun = false;
    const QTextDocument *doc = edit()->document();
    for (QTextBlock block = doc->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = qMax(fragment.position(), start);
            const int to = qMin(fragment.position() + fragment.length(), end);
            if (from >= to)
                continue;
            const QString piece = line.mid(from - offset, to - from);
            const QTextCharFormat format = fragment.charFormat();
            if (haveRun && format == runFormat) {
                runText += piece;
                continue;
            }
            if (haveRun)
                out += wrapped(runText, runFormat);
            runText = piece;
            runFormat = format;
            haveRun = true;
        }
    }
    if (haveRun)
        out += wrapped(runText, runFormat);
    return out;
}

// Walks the raw text line by line, keeping offset at each line's document position so format
// queries land on that line. An open list or code block carries over to the next line and is
// closed when a line of another kind comes, or at the end.
QString ComposerController::serialize() const
{
    if (!edit())
        return {};
    const QString raw = rawText();
    // Text of only whitespace gives an empty string, not empty paragraphs.
    if (raw.trimmed().isEmpty())
        return {};

    QString out;
    int offset = 0;
    bool inList = false;
    bool inCode = false;
    const QStringList lines = raw.split(u'\n');
    for (const QString &line : lines) {
        const bool nonEmpty = !line.isEmpty();
        // An empty line is never code, so it ends an open code block.
        const bool isCode = nonEmpty && isCodeLineAt(offset);
        const bool isQuote = nonEmpty && !isCode && isQuoteAt(offset);
        const bool isBullet = line.startsWith(bulletPrefix);

        if (inCode && !isCode) {
            out += QLatin1String("</code></pre>");
            inCode = false;
        }
        if (isBullet) {
            if (!inList)
                out += QLatin1String("<ul>");
            out +=
                QLatin1String("<li><p>") + inlineHTML(line, offset, 2) + QLatin1String("</p></li>");
            inList = true;
        } else {
            if (inList)
                out += QLatin1String("</ul>");
            inList = false;
            if (isCode) {
                // Consecutive code lines share one pre element, joined by line feeds; their text
                // is escaped but gets no inline tags.
                out += inCode ? QStringLiteral("\n") : QStringLiteral("<pre><code>");
                out += escaped(line);
                inCode = true;
            } else if (isQuote) {
                out += QLatin1String("<blockquote><p>") + inlineHTML(line, offset, 0) +
                       QLatin1String("</p></blockquote>");
            } else {
                const QString inner = inlineHTML(line, offset, 0);
                // An empty paragraph is written as <p><br/></p>, not <p></p>.
                out += QLatin1String("<p>") + (inner.isEmpty() ? QStringLiteral("<br/>") : inner) +
                       QLatin1String("</p>");
            }
        }
        // The 1 steps over the line feed that split removed: lines "ab" and "c" sit at offsets 0
        // and 3.
        offset += int(line.size()) + 1;
    }
    if (inList)
        out += QLatin1String("</ul>");
    if (inCode)
        out += QLatin1String("</code></pre>");
    return out;
}
