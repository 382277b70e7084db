/*
 * Benchmarks the chat pane's message list against a floor: a bare QListView over the same number
 * of plain strings. Each pair measures four things: resident memory added by filling the list,
 * time from setting contents to first paint, per-frame wall and thread CPU time while scrolling
 * top to bottom, and the time to append one message. ChatFixture gives an AppState a fixed
 * session, and its contents are set directly with setContentsForTesting. FloorFixture is a
 * QStringListModel in a pixel-scrolled QListView. The history JSON is built once and shared; the
 * message count comes from CORVALEN_BENCH_MESSAGES and defaults to 10,000.
 */
#include "BenchMain.h"

#include "app/UpdateChecker.h"
#include "core/AuthStore.h"
#include "core/Decode.h"
#include "state/AppState.h"
#include "state/RecordingNotifier.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/MessageListModel.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

// The channel message list with 10,000 messages, beside a bare QListView of
// 10,000 plain strings measured the same way in the same run (the floor):
//  - history applied → first paint of the list        target < 100 ms
//  - scrolling top to bottom in 120-pixel steps         target p99 < 16 ms per frame
//    (again with all the text selected)
//  - one message appended with the list open            target < 1 ms to model and view updated
//  - resident memory added by opening the channel      target < 40 MB

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    // Converts any steady_clock duration to fractional milliseconds; every wall time reported here
    // goes through it.
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this thread: on a shared, loaded machine the wall time of a
// frame measures the scheduler as much as the list, the CPU time does not.
double threadCpuMs()
{
    timespec t{};
    // CLOCK_THREAD_CPUTIME_ID counts only the CPU time the calling thread has used. Seconds × 1e3
    // plus nanoseconds / 1e6 gives milliseconds: 2 s and 500,000 ns makes 2,000.5 ms.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// 10,000 unless CORVALEN_BENCH_MESSAGES asks for another count (a shorter
// run under a profiler).
int messageCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("CORVALEN_BENCH_MESSAGES", &ok);
    // A missing or non-numeric variable leaves ok false, and zero or a negative count is refused
    // as well. Both cases fall back to 10,000.
    return ok && n > 0 ? n : 10000;
}

double residentMB()
{
    // Trims the heap before reading statm so freed memory does not count. The resident page count
    // times the page size, over 1,048,576, gives MB.
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bodies of the kinds people write: short lines, paragraphs, code, lists,
// quotes; some with reactions, replies, edits and files.
QJsonArray historyJson(int count)
{
    // Seven bodies are used in turn by index modulo 7, so messages 3 and 10 both get the code
    // block.
    static const QStringList bodies = {
        QStringLiteral("<p>ok</p>"),
        QStringLiteral("<p>Deploy is done, the <strong>staging</strong> numbers look fine &amp; "
                       "the alerts are quiet.</p>"),
        QStringLiteral("<p>Long one: we looked at the scheduler again and the retry path still "
                       "holds the lock while it waits for the network, which is why the queue "
                       "backs up whenever the upstream is slow. Moving the wait out of the lock "
                       "fixes it; I have a patch ready for review this afternoon.</p>"),
        QStringLiteral("<pre><code>fn main() {\n    println!(\"hello\");\n}</code></pre>"),
        QStringLiteral("<ul><li><p>first point</p></li><li><p>second point</p></li></ul>"),
        QStringLiteral("<blockquote><p>quoted text from earlier</p></blockquote><p>agreed</p>"),
        QStringLiteral("<p>see <code>config.yaml</code> and <em>the docs</em></p>"),
    };
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        // Authors cycle over 23 users. created_at takes its hour from i / 600 mod 24 and its
        // minute from i / 10 mod 60, so ten consecutive messages share a minute; message 6,125
        // lands at hour 10, minute 12. Every 17th message has three replies and every 9th carries
        // one reaction.
        QJsonObject m{
            {QStringLiteral("id"), QStringLiteral("m%1").arg(i)},
            {QStringLiteral("channel_id"), QStringLiteral("c1")},
            {QStringLiteral("author"),
             QJsonObject{{QStringLiteral("id"), QStringLiteral("u%1").arg(i % 23)},
                         {QStringLiteral("username"), QStringLiteral("user%1").arg(i % 23)},
                         {QStringLiteral("display_name"), QStringLiteral("User %1").arg(i % 23)}}},
            {QStringLiteral("content"), bodies.at(i % bodies.size())},
            {QStringLiteral("created_at"), QStringLiteral("2026-12-13T%1:%2:00Z")
                                               .arg(i / 600 % 24, 2, 10, QLatin1Char('0'))
                                               .arg(i / 10 % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("reply_count"), i % 17 == 0 ? 3 : 0},
            {QStringLiteral("reactions"),
             i % 9 == 0 ? QJsonArray{QJsonObject{{QStringLiteral("emoji"), QStringLiteral("👍")},
                                                 {QStringLiteral("count"), 2},
                                                 {QStringLiteral("has_mine"), false}}}
                        : QJsonArray{}}};
        // Every 31st message also gains edited_at, and every 53rd an attachment object. Message 0
        // gets both, plus a reaction and three replies.
        if (i % 31 == 0)
            m.insert(QStringLiteral("edited_at"), QStringLiteral("2026-12-13T10:00:00Z"));
        if (i % 53 == 0) {
            m.insert(
                QStringLiteral("attachment"),
                QJsonObject{{QStringLiteral("url"), QStringLiteral("/files/report-%1.pdf").arg(i)},
                            {QStringLiteral("filename"), QStringLiteral("report-%1.pdf").arg(i)},
                            {QStringLiteral("content_type"), QStringLiteral("application/pdf")}});
        }
        list.append(m);
    }
    return list;
}

QList<Message> decodeHistory(const QJsonArray &json)
{
    auto decoded = decodeList<Message>(QJsonValue(json));
    // A failed decode gives an empty list instead of stopping the run. Of the benchmarks, only
    // BM_FirstPaint compares the resulting row count with messageCount.
    return decoded ? std::move(decoded).value() : QList<Message>{};
}

QStringList plainStrings(int count)
{
    QStringList list;
    // Floor rows are short one-line strings, distinct per index, and follow the same 23-user cycle
    // as the history.
    for (int i = 0; i < count; ++i)
        list.append(QStringLiteral("user%1: message number %2").arg(i % 23).arg(i));
    return list;
}

Channel general()
{
    // Built afresh on each call and passed both as the channel list's only entry and as the
    // selected channel.
    Channel c;
    c.id = QStringLiteral("c1");
    c.serverId = QStringLiteral("s1");
    c.name = QStringLiteral("general");
    c.type = QStringLiteral("text");
    return c;
}

// A signed-in state and a chat pane in a 900 × 700 window.
struct ChatFixture {
    ChatFixture()
    {
        // The services.session callback captures this and returns a copy of session, so the
        // session must stay alive as long as the AppState.
        session.serverURL = QStringLiteral("http://127.0.0.1:1");
        session.userId = QStringLiteral("me");
        session.username = QStringLiteral("me");
        AppStateServices services;
        services.notifier = &notifier;
        services.session = [this] { return std::optional(session); };
        // state is declared after auth, notifier and session, so it is destroyed before the
        // members it was given.
        state = std::make_unique<AppState>(auth, services);
        pane = new ChatPane(*state, updates);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // addWidget makes the window the pane's parent. The window is declared after state, so it
        // is destroyed first and deletes the pane while the AppState still exists.
        layout->addWidget(pane);
        window.resize(900, 700);
        window.show();
        // Processing events once here lets the shown window settle before any benchmark starts
        // measuring.
        QCoreApplication::processEvents();
    }
    MessageListView *list() const { return pane->messageList(); }

    AuthStore auth;
    RecordingNotifier notifier;
    Session session;
    std::unique_ptr<AppState> state;
    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget window;
    ChatPane *pane = nullptr;
};

struct FloorFixture {
    FloorFixture()
    {
        view.setModel(&model);
        // The scroll bar counts pixels, as the message list's does (by
        // default a QListView's counts items, and 120 would skip 120 rows).
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(900, 700);
        view.show();
        QCoreApplication::processEvents();
    }
    QStringListModel model;
    QListView view;
};

const QJsonArray &history()
{
    // A function-local static: the JSON is built on the first call and kept for the whole run, so
    // messageCount is read for it only once.
    static const QJsonArray json = historyJson(messageCount());
    return json;
}

void BM_OpenMemory(benchmark::State &st)
{
    for (auto _ : st) {
        ChatFixture f;
        const double before = residentMB();
        f.state->setContentsForTesting({general()}, general(), decodeHistory(history()));
        f.list()->viewport()->repaint();
        QCoreApplication::processEvents();
        // added_MB is the change in resident size across setting contents, one repaint and one
        // event pass.
        st.counters["added_MB"] = residentMB() - before;
    }
}
BENCHMARK(BM_OpenMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenMemoryFloor(benchmark::State &st)
{
    for (auto _ : st) {
        FloorFixture f;
        const double before = residentMB();
        f.model.setStringList(plainStrings(messageCount()));
        // Here the events are processed before the repaint, so the view has handled the new string
        // list by the time it paints.
        QCoreApplication::processEvents();
        f.view.viewport()->repaint();
        st.counters["added_MB"] = residentMB() - before;
    }
}
BENCHMARK(BM_OpenMemoryFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FirstPaint(benchmark::State &st)
{
    const QList<Message> messages = decodeHistory(history());
    std::vector<double> times;
    for (auto _ : st) {
        ChatFixture f;
        bool painted = false;
        // Records whether MessageListView emitted painted during the steps that follow. Both this
        // and the row count must hold, or the run is marked as failed.
        QObject::connect(f.list(), &MessageListView::painted, [&] { painted = true; });
        const auto start = Clock::now();
        f.state->setContentsForTesting({general()}, general(), messages);
        // processEvents lets work queued by setting contents run before the forced repaint, so
        // both fall within the timed span.
        QCoreApplication::processEvents();
        f.list()->viewport()->repaint();
        const auto end = Clock::now();
        if (!painted || f.pane->messageModel()->rowCount() != messageCount())
            st.SkipWithError("the list was not painted");
        times.push_back(ms(end - start));
        // Dividing the duration by one second as a double gives seconds, the unit SetIterationTime
        // expects under UseManualTime.
        st.SetIterationTime((end - start) / std::chrono::duration<double>(1));
    }
    std::sort(times.begin(), times.end());
    st.counters["median_ms"] = times[times.size() / 2];
}
// UseManualTime reports only the span measured above, leaving out the cost of building the fixture
// in each iteration.
BENCHMARK(BM_FirstPaint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstPaintFloor(benchmark::State &st)
{
    const QStringList strings = plainStrings(messageCount());
    std::vector<double> times;
    for (auto _ : st) {
        FloorFixture f;
        const auto start = Clock::now();
        f.model.setStringList(strings);
        QCoreApplication::processEvents();
        f.view.viewport()->repaint();
        const auto end = Clock::now();
        times.push_back(ms(end - start));
        st.SetIterationTime((end - start) / std::chrono::duration<double>(1));
    }
    std::sort(times.begin(), times.end());
    st.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_FirstPaintFloor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Frames {
    std::vector<double> wall; // sorted
    std::vector<double> cpu;  // sorted
};

// Scrolls from the top to the bottom, 120 pixels (three wheel lines) a frame.
template <class Paint> Frames scrollFrames(QScrollBar *bar, Paint paint)
{
    Frames frames;
    bar->setValue(0);
    // The paint at offset 0 happens before timing starts, so the first timed frame scrolls from an
    // already painted top.
    paint();
    // Steps 120 px from 0 while v stays within the maximum. A maximum of 1,000 gives frames at 0,
    // 120, …, 960; the final offset is reached only when the maximum is a multiple of 120.
    for (int v = 0; v <= bar->maximum(); v += 120) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        bar->setValue(v);
        paint();
        // The CPU reading wraps the same scroll and paint as the wall time, so the two lists stay
        // the same length.
        frames.cpu.push_back(threadCpuMs() - cpuStart);
        frames.wall.push_back(ms(Clock::now() - start));
    }
    std::sort(frames.wall.begin(), frames.wall.end());
    std::sort(frames.cpu.begin(), frames.cpu.end());
    return frames;
}

// Wall and CPU counters each come from their own sorted list, so the wall p99 and the CPU p99 may
// come from different frames.
void reportFrames(benchmark::State &st, const Frames &frames)
{
    st.counters["frames"] = double(frames.wall.size());
    st.counters["p50_ms"] = frames.wall[frames.wall.size() / 2];
    // size × 99 / 100 picks the 99th-percentile index with integer arithmetic. With 50 frames it
    // is index 49, the slowest frame.
    st.counters["p99_ms"] = frames.wall[frames.wall.size() * 99 / 100];
    st.counters["max_ms"] = frames.wall.back();
    st.counters["cpu_p50_ms"] = frames.cpu[frames.cpu.size() / 2];
    st.counters["cpu_p99_ms"] = frames.cpu[frames.cpu.size() * 99 / 100];
}

void BM_ScrollFrames(benchmark::State &st)
{
    ChatFixture f;
    // Contents are set and painted once before the loop, so only the scrolling is measured.
    f.state->setContentsForTesting({general()}, general(), decodeHistory(history()));
    f.list()->viewport()->repaint();
    Frames frames;
    // With Iterations(1) the loop runs once, and frames keeps that single pass for reporting.
    for (auto _ : st)
        frames =
            scrollFrames(f.list()->verticalScrollBar(), [&] { f.list()->viewport()->repaint(); });
    reportFrames(st, frames);
}
BENCHMARK(BM_ScrollFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with every row's text selected: each row in view paints its
// highlight.
void BM_ScrollFramesAllSelected(benchmark::State &st)
{
    ChatFixture f;
    f.state->setContentsForTesting({general()}, general(), decodeHistory(history()));
    // The selection is made before the first paint, so every frame painted during the scroll
    // includes it.
    f.list()->selectAll();
    f.list()->viewport()->repaint();
    Frames frames;
    for (auto _ : st)
        frames =
            scrollFrames(f.list()->verticalScrollBar(), [&] { f.list()->viewport()->repaint(); });
    reportFrames(st, frames);
}
BENCHMARK(BM_ScrollFramesAllSelected)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScrollFramesFloor(benchmark::State &st)
{
    FloorFixture f;
    f.model.setStringList(plainStrings(messageCount()));
    // processEvents lets the view handle the new rows before scrollFrames reads the scroll bar's
    // maximum.
    QCoreApplication::processEvents();
    Frames frames;
    for (auto _ : st)
        frames = scrollFrames(f.view.verticalScrollBar(), [&] { f.view.viewport()->repaint(); });
    reportFrames(st, frames);
}
BENCHMARK(BM_ScrollFramesFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppendOne(benchmark::State &st)
{
    ChatFixture f;
    f.state->setContentsForTesting({general()}, general(), decodeHistory(history()));
    f.list()->viewport()->repaint();
    std::vector<double> updated, painted;
    int i = 0;
    for (auto _ : st) {
        // Each new message copies one of the first 100 history entries under a fresh id: new0,
        // new1, and so on. No appended id repeats another one or any m-prefixed history id.
        QJsonObject event = history().at(i % 100).toObject();
        event.insert(QStringLiteral("id"), QStringLiteral("new%1").arg(i++));
        const auto start = Clock::now();
        // The model-and-view time ends when handle returns. The repaint is added on top for
        // painted, but only the first span goes to SetIterationTime.
        f.state->handle(QStringLiteral("message.new"), event);
        const auto modelAndView = Clock::now();
        f.list()->viewport()->repaint();
        const auto end = Clock::now();
        updated.push_back(ms(modelAndView - start));
        painted.push_back(ms(end - start));
        st.SetIterationTime((modelAndView - start) / std::chrono::duration<double>(1));
    }
    std::sort(updated.begin(), updated.end());
    std::sort(painted.begin(), painted.end());
    st.counters["updated_median_ms"] = updated[updated.size() / 2];
    st.counters["updated_p99_ms"] = updated[updated.size() * 99 / 100];
    st.counters["with_paint_median_ms"] = painted[painted.size() / 2];
}
// 200 fixed iterations under manual time, in microseconds: each iteration's reported time is the
// handle span alone.
BENCHMARK(BM_AppendOne)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AppendOneFloor(benchmark::State &st)
{
    FloorFixture f;
    f.model.setStringList(plainStrings(messageCount()));
    QCoreApplication::processEvents();
    f.view.viewport()->repaint();
    std::vector<double> updated, painted;
    int i = 0;
    for (auto _ : st) {
        const auto start = Clock::now();
        const int row = f.model.rowCount();
        // A row is inserted, then its text set, and the view is scrolled to the bottom. All of
        // this plus an event pass counts as the model-and-view update.
        f.model.insertRows(row, 1);
        f.model.setData(f.model.index(row), QStringLiteral("new %1").arg(i++));
        f.view.scrollToBottom();
        QCoreApplication::processEvents(); // the view lays its items out again
        const auto modelAndView = Clock::now();
        f.view.viewport()->repaint();
        const auto end = Clock::now();
        updated.push_back(ms(modelAndView - start));
        painted.push_back(ms(end - start));
        // As in the chat version, only the span before the repaint becomes the iteration time.
        st.SetIterationTime((modelAndView - start) / std::chrono::duration<double>(1));
    }
    std::sort(updated.begin(), updated.end());
    std::sort(painted.begin(), painted.end());
    st.counters["updated_median_ms"] = updated[updated.size() / 2];
    st.counters["updated_p99_ms"] = updated[updated.size() * 99 / 100];
    st.counters["with_paint_median_ms"] = painted[painted.size() / 2];
}
BENCHMARK(BM_AppendOneFloor)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before runBenchmarksIn, so the variable is already in the environment when any fixture
    // builds its AuthStore.
    qputenv("CORVALEN_NO_KEYCHAIN", "1");
    return runBenchmarksIn<QApplication>(argc, argv);
}
