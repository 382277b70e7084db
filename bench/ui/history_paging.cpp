/*
 * Starts the local server with demo data, logs in, bootstraps an AppState and shows a ChatPane in
 * a 900 × 700 window. It then selects #history and keeps scrolling its message list to the top
 * until the state reports the history complete. Each page is timed from the scroll until loading
 * ends and the viewport is repainted. Resident memory is read just before selecting the channel
 * and again after the last page. Results are recorded only if the model ends with 3,000 rows; the
 * sorted page times give the median and the maximum.
 */
#include "BenchMain.h"

#include "app/UpdateChecker.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "state/RecordingNotifier.h"
#include "support/LocalServer.h"
#include "ui/MemorySecretBackend.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

// Reading a 3,000-message channel back to its start through paging, against
// the local server's demo data (#history), in the same 900 × 700 chat pane as
// bench_ui_message_list:
//  - resident memory added by the channel with all 3,000 messages loaded,
//    against the 10,000-message list's budget of 40 MB
//  - time from reaching the top to the page prepended and painted

namespace {

double residentMB()
{
    // malloc_trim(0) first hands freed heap back to the system, so memory already released does
    // not count as resident.
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of statm is resident pages. Multiplied by the page size and divided by
    // 1,048,576, it gives MB.
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_ScrollBackThroughPages(benchmark::State &st)
{
    for (auto _ : st) {
        LocalServer server({.demo = true, .extraArgs = {}, .dataDir = {}});
        if (!server.start()) {
            st.SkipWithError("the local server did not start");
            return;
        }
        AuthStore auth(std::make_unique<MemorySecretBackend>());
        QCoro::waitFor(auth.login(server.baseUrl().toString(),
                                  QStringLiteral("demo@corvalen.local"),
                                  QStringLiteral("corvalen-demo")));
        RecordingNotifier notifier;
        AppStateServices services;
        services.notifier = &notifier;
        AppState state(auth, services);
        QCoro::waitFor(state.bootstrap());
        UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
        QWidget window;
        auto *pane = new ChatPane(state, updates);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane);
        window.resize(900, 700);
        window.show();
        QCoreApplication::processEvents();
        std::optional<Channel> history;
        // Takes the channel named history by scanning the list; if several share that name, the
        // last one wins.
        for (const Channel &c : state.channels())
            if (c.name == QLatin1String("history"))
                history = c;
        if (!history) {
            st.SkipWithError("no #history in the demo data");
            return;
        }

        const double before = residentMB();
        QCoro::waitFor(state.selectChannel(*history));
        MessageListView *list = pane->messageList();
        std::vector<double> pages;
        // The cap of 100 page requests ends the loop even if historyComplete never becomes true.
        while (!state.historyComplete() && pages.size() < 100) {
            QElapsedTimer timer;
            timer.start();
            // Setting the value to 0 scrolls the list to its top, which is the step this loop
            // relies on to request an older page. qWaitFor then runs the event loop until
            // isLoadingOlder is false, giving up after 30 seconds.
            list->verticalScrollBar()->setValue(0);
            if (!QTest::qWaitFor([&] { return !state.isLoadingOlder(); }, 30000)) {
                st.SkipWithError("a page did not arrive");
                return;
            }
            // repaint paints synchronously, so the painting of the prepended rows falls inside
            // this page's time.
            list->viewport()->repaint();
            pages.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        // Taken after a final repaint and event pass, so added_MB includes the painted state of
        // the full list.
        const double added = residentMB() - before;
        if (pane->messageModel()->rowCount() != 3000) {
            st.SkipWithError("the channel did not load to its start");
            return;
        }
        std::sort(pages.begin(), pages.end());
        st.counters["messages"] = double(pane->messageModel()->rowCount());
        st.counters["page_requests"] = double(pages.size());
        st.counters["added_MB"] = added;
        // budget_MB is a fixed 40, printed beside added_MB for comparison; nothing here checks one
        // against the other.
        st.counters["budget_MB"] = 40;
        st.counters["page_median_ms"] = pages[pages.size() / 2];
        st.counters["page_max_ms"] = pages.back();
    }
}
BENCHMARK(BM_ScrollBackThroughPages)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QApplication>(argc, argv);
}
