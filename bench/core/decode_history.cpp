// Decoding a 10,000-message channel history: the full decode (parse plus
// records) against a bare QJsonDocument parse of the same bytes, and the
// memory the decoded list holds.

#include "core/Decode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

constexpr int kMessages = 10000;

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
        const int length = 4 + int(rng.bounded(18));
        for (int w = 0; w < length; ++w) {
            if (w)
                text += QLatin1Char(' ');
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
    return QJsonDocument(messages).toJson(QJsonDocument::Compact);
}

const QByteArray &history()
{
    static const QByteArray bytes = makeHistory();
    return bytes;
}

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

void printSummary()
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

    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    QList<Message> held = decodeHistory(bytes);
    const size_t after = mallinfo2().uordblks;
    const double heldMb = double(after - before) / (1024.0 * 1024.0);

    std::printf("\nhistory: %d messages, %.2f MB of JSON\n", int(held.size()),
                double(bytes.size()) / (1024.0 * 1024.0));
    std::printf("median bare parse:  %7.2f ms\n", parse);
    std::printf("median full decode: %7.2f ms  (%.2fx the bare parse; target <= 2x)\n", decode,
                decode / parse);
    std::printf("decoded list holds: %7.2f MB  (target < 15 MB)\n", heldMb);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
