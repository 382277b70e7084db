// Decoding a 10,000-message channel history: the full decode (parse plus
// records) against a bare QJsonDocument parse of the same bytes, on a warm
// heap and, in fresh processes, on a cold one; and the memory the decoded
// list holds, measured in a fresh process.

#include "core/Decode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The message count of the generated history, also printed in the summary line.
constexpr int kMessages = 10000;

// Builds the history as compact JSON from a generator with a fixed seed, so every run and every
// child process measures the same input. Messages vary the way the decoder must handle: every
// fifth has a tagged word, every fourth has one to three reactions, every 11th may have replies,
// every 17th an edit time, every 23rd an attachment, and authors whose number is a multiple of 3
// (14 of the 40) have a null avatar URL.
QByteArray makeHistory()
{
    QRandomGenerator rng(42);
    const QStringList words = {
        QStringLiteral("deploy"),   QStringLiteral("the"),     QStringLiteral("review"),
        QStringLiteral("tomorrow"), QStringLiteral("looks"),   QStringLiteral("good"),
        QStringLiteral("to"),       QStringLiteral("me"),      QStringLiteral("can"),
        QStringLiteral("you"),      QStringLiteral("check"),   QStringLiteral("latency"),
        QStringLiteral("on"),       QStringLiteral("staging"), QStringLiteral("after"),
        QStringLiteral("lunch"),    QStringLiteral("für"),     QStringLiteral("café"),
        QStringLiteral("👍"),        QStringLiteral("meeting"), QStringLiteral("notes"),
        QStringLiteral("are"),      QStringLiteral("in"),      QStringLiteral("channel")};
    const QStringList emoji = {QStringLiteral("👍"), QStringLiteral("🎉"), QStringLiteral("❤️"),
                               QStringLiteral("😂"), QStringLiteral("👀")};
    QJsonArray messages;
    for (int i = 0; i < kMessages; ++i) {
        QString text;
        // bounded(18) yields 0 to 17, so a message has 4 to 21 words.
        const int length = 4 + int(rng.bounded(18));
        for (int w = 0; w < length; ++w) {
            if (w)
                text += QLatin1Char(' ');
            // A message always has at least 4 words, so every message with i % 5 == 0 gets its
            // fourth word wrapped in strong tags.
            if (w == 3 && i % 5 == 0)
                text += QStringLiteral("<strong>");
            text += words[int(rng.bounded(qsizetype(words.size())))];
            if (w == 3 && i % 5 == 0)
                text += QStringLiteral("</strong>");
        }
        const int user = int(rng.bounded(40));
        QJsonObject author{{QStringLiteral("id"), QStringLiteral("user-%1").arg(user)},
                           {QStringLiteral("username"), QStringLiteral("member%1").arg(user)},
                           {QStringLiteral("display_name"), QStringLiteral("Member %1").arg(user)},
                           {QStringLiteral("avatar_url"),
                            user % 3 ? QJsonValue(QStringLiteral("/avatars/user-%1.png").arg(user))
                                     : QJsonValue()}};
        // The index, as four zero-padded hex digits, keeps ids unique: 9999 is 270f. The minute
        // comes from i / 600 % 60 and the second from i % 60, so message 1234 gets minute 02 and
        // second 34.
        QJsonObject m{
            {QStringLiteral("id"),
             QStringLiteral("0190a1b2-%1-7c3d-9e8f-a1b2c3d4e5f6").arg(i, 4, 16, QLatin1Char('0'))},
            {QStringLiteral("channel_id"), QStringLiteral("0190a1b2-0000-7c3d-9e8f-chan00000001")},
            {QStringLiteral("author"), author},
            {QStringLiteral("content"), QStringLiteral("<p>") + text + QStringLiteral("</p>")},
            {QStringLiteral("deleted"), false},
            {QStringLiteral("created_at"), QStringLiteral("2026-03-01T09:%1:%2Z")
                                               .arg(i / 600 % 60, 2, 10, QLatin1Char('0'))
                                               .arg(i % 60, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("reply_count"), i % 11 ? 0 : int(rng.bounded(9))}};
        if (i % 4 == 0) {
            QJsonArray reactions;
            const int n = 1 + int(rng.bounded(3));
            for (int r = 0; r < n; ++r)
                reactions.append(QJsonObject{{QStringLiteral("emoji"), emoji[r]},
                                             {QStringLiteral("count"), 1 + int(rng.bounded(6))},
                                             {QStringLiteral("has_mine"), r == 0}});
            m.insert(QStringLiteral("reactions"), reactions);
        }
        if (i % 17 == 0)
            m.insert(QStringLiteral("edited_at"), QStringLiteral("2026-03-01T10:00:00Z"));
        if (i % 23 == 0)
            m.insert(QStringLiteral("attachment"),
                     QJsonObject{{QStringLiteral("url"), QStringLiteral("/files/f-%1.png").arg(i)},
                                 {QStringLiteral("filename"), QStringLiteral("screenshot.png")},
                                 {QStringLiteral("content_type"), QStringLiteral("image/png")}});
        messages.append(m);
    }
    // Compact output leaves no whitespace, so byte counts and throughput reflect only data.
    return QJsonDocument(messages).toJson(QJsonDocument::Compact);
}

// The history is built once, on first use, and shared by the benchmarks, the summary and the file
// the child processes read. main calls this before any timing, so generation never falls inside a
// measurement.
const QByteArray &history()
{
    static const QByteArray bytes = makeHistory();
    return bytes;
}

// Any decode failure aborts the whole program, so no figure is ever taken from a failed or partial
// decode.
QList<Message> decodeHistory(const QByteArray &bytes)
{
    auto result = decodeJson<QList<Message>>(bytes);
    if (!result) {
        std::fprintf(stderr, "decode failed: %s\n", qPrintable(result.error().text()));
        std::abort();
    }
    return std::move(result).value();
}

void BM_BareParse(benchmark::State &state)
{
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(history());
        benchmark::DoNotOptimize(doc);
    }
    // Both benchmarks count the same JSON bytes per iteration, so their throughputs compare
    // directly.
    state.SetBytesProcessed(state.iterations() * history().size());
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_FullDecode(benchmark::State &state)
{
    for (auto _ : state) {
        QList<Message> list = decodeHistory(history());
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * history().size());
}
BENCHMARK(BM_FullDecode)->Unit(benchmark::kMillisecond);

// Runs work the given number of times and returns the middle of the sorted timings. With 21 runs
// that is index 10, so up to 10 slow or fast outliers on either side do not move it. With one run
// it is that single time.
template <class F> double medianMs(F &&work, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Returns 0 when no value was collected, for example when every child failed to print. For an even
// count it takes the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Bytes the allocator has handed out and not taken back, the blocks it maps
// separately for large requests included.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

// The second field of /proc/self/statm is resident pages, multiplied here by the page size. If the
// file cannot be read or parsed, the result is 0.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// An unopenable file or a short read gives an empty array, which runChild treats as failure and
// exits with code 1.
QByteArray readFile(const char *path)
{
    QByteArray bytes;
    if (FILE *file = std::fopen(path, "rb")) {
        std::fseek(file, 0, SEEK_END);
        bytes.resize(std::ftell(file));
        std::fseek(file, 0, SEEK_SET);
        if (std::fread(bytes.data(), 1, size_t(bytes.size()), file) != size_t(bytes.size()))
            bytes.clear();
        std::fclose(file);
    }
    return bytes;
}

// One measurement in this fresh process, on a heap nothing has warmed:
// "parse" or "decode" print milliseconds, "memory" prints what the decoded
// list holds and how much the resident set grew, in bytes.
int runChild(const char *what, const char *path)
{
    const QByteArray bytes = readFile(path);
    if (bytes.isEmpty())
        return 1;
    // malloc_trim(0) first gives freed heap memory back to the system, so the baselines start low.
    // Both readings are taken while held is alive, so the heap difference is what the decoded list
    // keeps rather than what decoding used and freed.
    if (std::strcmp(what, "memory") == 0) {
        malloc_trim(0);
        const double heapBefore = heapInUse();
        const double residentBefore = residentBytes();
        QList<Message> held = decodeHistory(bytes);
        benchmark::DoNotOptimize(held);
        std::printf("%.0f %.0f\n", heapInUse() - heapBefore, residentBytes() - residentBefore);
        return 0;
    }
    // Any name other than memory or parse times the full decode. Each child times one run, because
    // only the first run in a fresh process has a cold heap; the parent gets repetition by
    // starting seven children.
    const bool parse = std::strcmp(what, "parse") == 0;
    const double ms = medianMs(
        [&] {
            if (parse) {
                QJsonDocument doc = QJsonDocument::fromJson(bytes);
                benchmark::DoNotOptimize(doc);
            } else {
                QList<Message> list = decodeHistory(bytes);
                benchmark::DoNotOptimize(list);
            }
        },
        1);
    std::printf("%.4f\n", ms);
    return 0;
}

// Runs this program again as a child for one measurement; its numbers.
std::vector<double> childFigures(const std::string &self, const char *what, const std::string &file)
{
    std::vector<double> out;
    // The program path and the file are single-quoted for the shell so that spaces in them
    // survive. A child prints two numbers for memory and one otherwise; a child that fails prints
    // nothing and simply adds no figure.
    const std::string command = "'" + self + "' --child " + what + " '" + file + "'";
    if (FILE *pipe = popen(command.c_str(), "r")) {
        double value = 0;
        while (std::fscanf(pipe, "%lf", &value) == 1)
            out.push_back(value);
        pclose(pipe);
    }
    return out;
}

// Warm figures come from 21 runs in this process, after the Google Benchmark runs have already
// served the same allocations. Cold figures come from seven rounds, each of three child processes.
void printSummary(const std::string &self, const std::string &file)
{
    const QByteArray &bytes = history();
    const double parse = medianMs(
        [&] {
            QJsonDocument doc = QJsonDocument::fromJson(bytes);
            benchmark::DoNotOptimize(doc);
        },
        21);
    const double decode = medianMs(
        [&] {
            QList<Message> list = decodeHistory(bytes);
            benchmark::DoNotOptimize(list);
        },
        21);

    constexpr int kColdRuns = 7;
    std::vector<double> coldParse, coldDecode, held, resident;
    for (int i = 0; i < kColdRuns; ++i) {
        for (double v : childFigures(self, "parse", file))
            coldParse.push_back(v);
        for (double v : childFigures(self, "decode", file))
            coldDecode.push_back(v);
        const auto memory = childFigures(self, "memory", file);
        // Only a complete pair is kept, so held and resident stay the same length and in step.
        if (memory.size() == 2) {
            held.push_back(memory[0]);
            resident.push_back(memory[1]);
        }
    }
    const double mb = 1024.0 * 1024.0;

    std::printf("\nhistory: %d messages, %.2f MB of JSON\n", kMessages, double(bytes.size()) / mb);
    std::printf("warm heap, median of 21:\n");
    std::printf("  bare parse:  %7.2f ms\n", parse);
    // The ratio is decode time over parse time. For example, 30 ms against 12 ms prints 2.50x.
    std::printf("  full decode: %7.2f ms  (%.2fx the bare parse; target <= 2x)\n", decode,
                decode / parse);
    std::printf("cold heap, a fresh process per run, median of %d:\n", kColdRuns);
    std::printf("  bare parse:  %7.2f ms\n", median(coldParse));
    std::printf("  full decode: %7.2f ms  (%.2fx the bare parse; target <= 2x)\n",
                median(coldDecode), median(coldDecode) / median(coldParse));
    std::printf("decoded list holds: %7.2f MB of heap, large mapped blocks included "
                "(target < 15 MB)\n",
                median(held) / mb);
    std::printf("resident set grew: %7.2f MB while decoding in a fresh process\n",
                median(resident) / mb);
}

} // namespace

int main(int argc, char **argv)
{
    // The child form is exactly --child, a measurement name and a path, as childFigures builds it.
    // The check comes before benchmark::Initialize, which never sees these arguments.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3]);

    // The input is built and written out before anything is timed.
    const QByteArray &bytes = history();
    // mkstemp replaces the X characters with unique ones and creates the file. The path is handed
    // to every child and unlinked at the end. A failed or short write ends the program with code
    // 1.
    char file[] = "/tmp/corvalen-bench-history-XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0 || write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        return 1;
    close(fd);
    // readlink does not add a terminating null, so the zero-filled buffer and the size minus one
    // leave one in place. Children run this same executable.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;

    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so any argument left over ends the run with code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary(self, file);
    unlink(file);
    return 0;
}
