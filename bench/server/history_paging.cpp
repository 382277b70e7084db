// History paging in a 100,000-message channel: the time of one page request
// (the newest page, a page from the middle, a page near the start), measured
// end to end against the real server binary on a free loopback port.
#include "BenchMain.h"
#include "ServerProcess.h"

#include "server/CorvalenServer.h"
#include "server/Crypto.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kMessages = 100000;

struct Seeded {
    QString channelId;
    QString token;
    QStringList ids; // in creation order
};

// Fills the data folder directly: sending 100,000 messages through the
// socket would only measure the send path.
Seeded seed(const QString &dir)
{
    corvalen::server::ServerConfig config;
    config.dataDir = dir;
    config.accessTokenTtl = 3600;
    corvalen::server::CorvalenServer store(config);
    QString error;
    Seeded out;
    if (!store.openStorage(&error))
        return out;
    corvalen::server::Transaction tx(store.db());
    const auto user =
        store.createUser(QStringLiteral("reader"), QStringLiteral("reader@bench.local"),
                         corvalen::server::crypto::hashPassword(QStringLiteral("x")), {});
    out.token = store.issueTokens(*user).accessToken;
    const auto sid = store.createWorkspace(*user, QStringLiteral("History"), false);
    out.channelId =
        *store.createChannel(*sid, QStringLiteral("archive"), QStringLiteral("text"), {});
    out.ids.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        const auto row = store.insertMessage(out.channelId, *user,
                                             QStringLiteral("<p>message %1</p>").arg(i), {});
        out.ids << row->id;
    }
    tx.commit();
    return out;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void HistoryPaging(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        const Seeded seeded = seed(dir.path());
        if (seeded.ids.size() != kMessages) {
            state.SkipWithError("seeding failed");
            return;
        }
        QProcess server;
        const quint16 port = startServerProcess(server, dir.path());
        if (port == 0) {
            state.SkipWithError("the server did not start");
            return;
        }
        QNetworkAccessManager network;
        const auto fetch = [&](const QString &query, int *count) {
            QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/channels/%2/"
                                                        "messages%3")
                                             .arg(port)
                                             .arg(seeded.channelId, query)));
            request.setRawHeader("Authorization", "Bearer " + seeded.token.toUtf8());
            QElapsedTimer clock;
            clock.start();
            QNetworkReply *reply = network.get(request);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            *count = static_cast<int>(reply->readAll().count("\"channel_id\""));
            reply->deleteLater();
            return ms;
        };
        struct Page {
            const char *name;
            QString query;
        };
        const QList<Page> pages{
            {"newest 500 (no items)", QString()},
            {"newest 100", QStringLiteral("?limit=100")},
            {"middle, 100", QStringLiteral("?limit=100&before=") + seeded.ids[kMessages / 2]},
            {"middle, 500", QStringLiteral("?before=") + seeded.ids[kMessages / 2]},
            {"near the start, 100", QStringLiteral("?limit=100&before=") + seeded.ids[150]},
        };
        int warm = 0;
        fetch(QString(), &warm);
        std::printf("history paging, %d-message channel, 40 requests each:\n", kMessages);
        for (const Page &page : pages) {
            std::vector<double> times;
            int count = 0;
            for (int i = 0; i < 40; ++i)
                times.push_back(fetch(page.query, &count));
            std::printf("  %-22s %3d messages  median %6.2f ms  p99 %6.2f ms\n", page.name, count,
                        percentile(times, 0.5), percentile(times, 0.99));
            state.counters[page.name] = percentile(times, 0.5);
        }
        server.terminate();
        server.waitForFinished(5000);
    }
}
BENCHMARK(HistoryPaging)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
