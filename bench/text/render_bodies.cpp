/*
 * Times how long one message body takes to go from HTML to a document laid out at 600 px. One
 * benchmark goes through MessageRenderer::render alone; the other builds a MessageBodyView and
 * asks it for its height. Both run the same 1,000 bodies on every iteration and time each body
 * separately. Beside the library's own iteration time, each reports the median of all those
 * per-body samples and their count as counters.
 */
#include "BenchMain.h"

#include "text/MessageBodyView.h"
#include "text/MessageRenderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// Rendering message bodies as a screenful of rows is rebuilt: import and
// layout at 600 px, per body. Target: median under 0.3 ms.

namespace {

QStringList typicalBodies()
{
    const QStringList shapes{
        QStringLiteral("<p>ok, thanks %1!</p>"),
        QStringLiteral("<p>Build %1 is <strong>green</strong> &amp; ready, deploying at "
                       "<code>17:00</code> unless someone objects.</p>"),
        QStringLiteral("<p>Can you look at <em>issue %1</em>? The <s>old</s> path still "
                       "shows up in the logs.</p><p><br/></p><p>Details below.</p>"),
        QStringLiteral("<pre><code>$ make release\nbuilding %1 targets &amp;&amp; signing\n"
                       "done</code></pre>"),
        QStringLiteral("<blockquote><p><em>Ship it when the tests are green (%1).</em></p>"
                       "</blockquote><p>agreed</p>"),
        QStringLiteral("<ul><li><p>changelog %1</p></li><li><p>tag pushed</p></li>"
                       "<li><p>announce</p></li></ul>"),
        QStringLiteral("<p>See <a href=\"https://example.org/r/%1\">the release page</a> "
                       "for the notes &lt;internal&gt;.</p>"),
        QStringLiteral("<p>A longer message %1 that wraps over several lines at six hundred "
                       "pixels, because people do write paragraphs now and then, with a "
                       "<strong>bold</strong> word and an <em>italic</em> one in the middle "
                       "of it, and it should still be cheap to lay out.</p>"),
    };
    QStringList bodies;
    // Cycles through the eight shapes and fills each %1 with the index, so bodies 0, 8, 16… share
    // a shape but not their text. With 1,000 bodies, each shape is used 125 times.
    for (int i = 0; i < 1000; ++i)
        bodies << shapes.at(i % shapes.size()).arg(i);
    return bodies;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Takes the upper middle element of the sorted copy. For 5,000 samples that is index 2,500.
    return values[values.size() / 2];
}

// Import and layout of the document alone.
void BM_RenderBody_ImportAndLayout(benchmark::State &state)
{
    const QStringList bodies = typicalBodies();
    std::vector<double> perBody;
    for (auto _ : state) {
        for (const QString &body : bodies) {
            QElapsedTimer timer;
            timer.start();
            auto doc = MessageRenderer::render(body);
            doc->setTextWidth(600);
            benchmark::DoNotOptimize(doc->size());
            // nsecsElapsed / 1e6 gives milliseconds. perBody collects samples from every
            // iteration, so the median covers iterations × 1,000 timings.
            perBody.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    state.counters["median_ms_per_body"] = median(perBody);
    state.counters["bodies"] = double(perBody.size());
}
// A fixed 5 iterations gives 5,000 per-body samples for the median.
BENCHMARK(BM_RenderBody_ImportAndLayout)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a message row pays: the view built and asked for its height at 600 px.
void BM_RenderBody_View(benchmark::State &state)
{
    const QStringList bodies = typicalBodies();
    std::vector<double> perBody;
    for (auto _ : state) {
        for (const QString &body : bodies) {
            QElapsedTimer timer;
            timer.start();
            MessageBodyView view(body);
            // Building the view and asking heightForWidth(600) is the whole timed span.
            // DoNotOptimize keeps the result, so the call cannot be dropped.
            benchmark::DoNotOptimize(view.heightForWidth(600));
            perBody.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    state.counters["median_ms_per_body"] = median(perBody);
    state.counters["bodies"] = double(perBody.size());
}
// Three iterations give 3,000 per-body samples for this median.
BENCHMARK(BM_RenderBody_View)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QApplication>(argc, argv);
}
