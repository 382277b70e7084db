/*
 * Measures htmlToText throughput in two shapes: a single body grown to about 1 MB of UTF-16, and
 * 10,000 separate typical bodies. Each case reports bytes per second to Google Benchmark.
 */
#include "text/HtmlToText.h"

#include <QStringList>
#include <benchmark/benchmark.h>

// Throughput of the plain-text reduction: one large body, and many typical
// ones (a notification burst). Target: at least 50 MB/s of UTF-16 input.

namespace {

QString typicalBody(int i)
{
    return QStringLiteral("<p>Hey <strong>team</strong>, build %1 is <em>green</em> &amp; "
                          "ready &lt;3</p><p><br/></p><ul><li><p>deploy at <code>17:00</code>"
                          "</p></li><li><p>see <s>old</s> notes</p></li></ul>")
        .arg(i);
}

void BM_HtmlToText_OneMegabyteBody(benchmark::State &state)
{
    QString body;
    // QString::size counts 2-byte UTF-16 code units, so numbered bodies are appended until size ×
    // 2 reaches 1,048,576 bytes. The last body can push the total slightly past that.
    for (int i = 0; body.size() * 2 < 1024 * 1024; ++i)
        body += typicalBody(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(htmlToText(body));
    state.SetBytesProcessed(state.iterations() * body.size() * 2);
}
BENCHMARK(BM_HtmlToText_OneMegabyteBody)->Unit(benchmark::kMillisecond);

void BM_HtmlToText_TenThousandBodies(benchmark::State &state)
{
    QStringList bodies;
    qint64 bytes = 0;
    for (int i = 0; i < 10000; ++i) {
        bodies << typicalBody(i);
        // Bytes are summed once while the list is built, so each iteration reports the input of
        // all 10,000 bodies.
        bytes += bodies.last().size() * 2;
    }
    for (auto _ : state)
        for (const QString &b : bodies)
            benchmark::DoNotOptimize(htmlToText(b));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_HtmlToText_TenThousandBodies)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
