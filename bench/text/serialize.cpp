/*
 * Builds a 5,000-block composer document in a RichComposerView's editor through a QTextCursor,
 * then times ComposerController::serialize on it. The run is repeated five times and only the
 * aggregates are reported. fill sets up its character and block formats once, then picks each
 * line's content by its index modulo 10, so the document repeats a ten-line pattern. The counters
 * report the HTML length of the last serialisation and the editor's block count.
 */
#include "BenchMain.h"

#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"
#include "text/TextFonts.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>

// Serialising a long composer document with mixed formatting. Target: a
// 5,000-line document under 50 ms.

namespace {

// Lines in every shape the engine writes: plain, inline runs, bullets,
// quotes, code-block lines (in groups), empty lines.
void fill(ComposerController &controller, QTextEdit *edit, int lines)
{
    QTextCursor cursor(edit->document());
    const QTextCharFormat base = ComposerController::baseAttributes();
    QTextCharFormat bold = base;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat italicStrike = base;
    italicStrike.setFontItalic(true);
    italicStrike.setFontStrikeOut(true);
    QTextCharFormat code = TextFonts::fontFormat(TextFonts::codeFont());
    QTextCharFormat codeLine = code;
    // The code-line format adds the controller's code background and white text on top of the code
    // font format.
    codeLine.setBackground(controller.codeBackground());
    codeLine.setForeground(Qt::white);
    QTextCharFormat quote = TextFonts::fontFormat([] {
        QFont f = TextFonts::systemFont();
        f.setItalic(true);
        return f;
    }());
    QTextBlockFormat plainBlock;
    QTextBlockFormat quoteBlock;
    quoteBlock.setLeftMargin(24);

    for (int i = 0; i < lines; ++i) {
        // The first line goes into the block an empty document already has; each later line opens
        // a new block. Only lines where i % 10 is 6 get the quote block format, with its 24 px
        // left margin.
        if (i > 0)
            cursor.insertBlock(i % 10 == 6 ? quoteBlock : plainBlock, base);
        switch (i % 10) {
        case 0:
        case 1:
            cursor.insertText(QStringLiteral("Line %1 with ").arg(i), base);
            cursor.insertText(QStringLiteral("bold"), bold);
            cursor.insertText(QStringLiteral(", "), base);
            cursor.insertText(QStringLiteral("gone"), italicStrike);
            cursor.insertText(QStringLiteral(" and "), base);
            cursor.insertText(QStringLiteral("a<b && c"), code);
            break;
        case 2:
        case 3:
            cursor.insertText(QStringLiteral("\u2022 item %1 ").arg(i), base);
            cursor.insertText(QStringLiteral("important"), bold);
            break;
        case 4:
        case 5:
            // Indices 4 and 5 of every ten carry the code-line format, so these lines come in
            // adjacent pairs.
            cursor.insertText(QStringLiteral("if (x < %1 && y > 2) { return; }").arg(i), codeLine);
            break;
        case 6:
            cursor.insertText(QStringLiteral("quoted words %1").arg(i), quote);
            break;
        case 7:
            break; // an empty line
        default:
            // Indices 8 and 9 land here: plain text carrying quotes, an ampersand and angle
            // brackets.
            cursor.insertText(QStringLiteral("Plain text, \"quoted\" & escaped <tags> %1").arg(i),
                              base);
        }
    }
}

void BM_Serialize_FiveThousandLines(benchmark::State &state)
{
    ComposerController controller;
    RichComposerView view(&controller, 14);
    fill(controller, view.editor(), 5000);
    qint64 length = 0;
    for (auto _ : state) {
        const QString html = controller.serialize();
        // Only the last iteration's length survives the loop to become the counter.
        length = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["html_chars"] = double(length);
    // With one block for the first line plus 4,999 inserted, blockCount should read 5,000.
    state.counters["lines"] = double(view.editor()->document()->blockCount());
}
BENCHMARK(BM_Serialize_FiveThousandLines)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QApplication>(argc, argv);
}
