#include "BenchMain.h"

#include "core/AuthStore.h"
#include "state/AppState.h"
#include "state/RecordingNotifier.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

// A burst of "message.new" events: 10,000 for the open channel, whose list
// already holds 10,000 messages, interleaved with 10,000 for other channels
// (unread counts, notification text). Reports the median and 99th percentile
// cost of one event. Target: median under 20 µs. Run without and with the
// local copy (every message written to it on its writer thread): the copy
// may add at most 10 %.

namespace {

QJsonObject messageEvent(const QString &id, const QString &channel, int i)
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("channel_id"), channel},
        {QStringLiteral("author"),
         QJsonObject{{QStringLiteral("id"), QStringLiteral("u%1").arg(i % 50)},
                     {QStringLiteral("username"), QStringLiteral("user%1").arg(i % 50)},
                     {QStringLiteral("display_name"), QStringLiteral("User %1").arg(i % 50)}}},
        {QStringLiteral("content"),
         QStringLiteral("<p>Message <strong>%1</strong> about the build &amp; the release</p>")
             .arg(i)},
        {QStringLiteral("created_at"), QStringLiteral("2026-12-13T10:00:00Z")},
        {QStringLiteral("reactions"), QJsonArray{}}};
}

Message existing(int i)
{
    Message m;
    m.id = QStringLiteral("old-%1").arg(i);
    m.channelId = QStringLiteral("open");
    m.author = Author{QStringLiteral("u1"), QStringLiteral("user1"), std::nullopt, std::nullopt};
    m.content = QStringLiteral("<p>older message %1</p>").arg(i);
    m.createdAt = QStringLiteral("2026-12-13T09:00:00Z");
    return m;
}

Channel channel(const QString &id)
{
    Channel c;
    c.id = id;
    c.serverId = QStringLiteral("s");
    c.name = id;
    c.type = QStringLiteral("text");
    return c;
}

void BM_MessageNewBurst(benchmark::State &state)
{
    AuthStore auth;
    RecordingNotifier notifier;
    Session session;
    session.serverURL = QStringLiteral("http://127.0.0.1:1/");
    session.userId = QStringLiteral("me");
    session.username = QStringLiteral("me");
    AppStateServices services;
    services.notifier = &notifier;
    services.session = [session] { return std::optional(session); };
    QTemporaryDir copyFolder;
    const bool withCopy = state.range(0) == 1;
    if (withCopy)
        services.localCopyFolder = copyFolder.path();
    AppState appState(auth, services);
    if (withCopy != appState.hasLocalCopy()) {
        state.SkipWithError("the local copy could not be opened");
        return;
    }

    QList<Channel> channels = {channel(QStringLiteral("open"))};
    for (int c = 0; c < 8; ++c)
        channels << channel(QStringLiteral("other%1").arg(c));
    QList<Message> history;
    for (int i = 0; i < 10000; ++i)
        history << existing(i);

    std::vector<QJsonObject> events;
    for (int i = 0; i < 10000; ++i) {
        events.push_back(messageEvent(QStringLiteral("new-%1").arg(i), QStringLiteral("open"), i));
        events.push_back(messageEvent(QStringLiteral("elsewhere-%1").arg(i),
                                      QStringLiteral("other%1").arg(i % 8), i));
    }
    const QString type = QStringLiteral("message.new");

    std::vector<double> micros;
    micros.reserve(events.size() * 4);
    for (auto _ : state) {
        state.PauseTiming();
        appState.setContentsForTesting(channels, channels.first(), history);
        notifier.entries.clear();
        state.ResumeTiming();
        for (const QJsonObject &event : events) {
            const auto start = std::chrono::steady_clock::now();
            appState.handle(type, event);
            const auto end = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    // Notifications are throttled per channel: the unread counts say that
    // every event for another channel was taken.
    qint64 unread = 0;
    for (const qint64 count : appState.unread())
        unread += count;
    if (appState.messages().size() != 20000 || unread != 10000 * qint64(state.iterations())) {
        const std::string why = QStringLiteral("events were not applied: %1 rows, %2 unread")
                                    .arg(appState.messages().size())
                                    .arg(unread)
                                    .toStdString();
        state.SkipWithError(why.c_str());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.SetItemsProcessed(state.iterations() * qint64(events.size()));
}
BENCHMARK(BM_MessageNewBurst)
    ->ArgName("copy")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
