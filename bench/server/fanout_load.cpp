// Fan-out load: 200 realtime clients in one workspace, 20 of them sending
// 10 messages per second each; measures the delay from "message.send" to
// every "message.new", the server's memory, errors, lost and duplicated
// deliveries. The server is the real binary on a free loopback port.
//
// CORVALEN_BENCH_SECONDS overrides the 30-second sending phase.
#include "BenchMain.h"
#include "ServerProcess.h"

#include "server/CorvalenServer.h"
#include "server/Crypto.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kClients = 200;
constexpr int kSenders = 20;
// With 20 senders this offers 200 messages per second in total.
constexpr int kRatePerSender = 10; // messages per second

// tokens[i] belongs to client i. An incomplete list of tokens is how FanoutLoad detects that
// seeding failed.
struct Seeded {
    QString channelId;
    QStringList tokens;
};

// Prepares the data folder directly: 200 accounts with tokens in one workspace
// (logging 200 users in would only measure password hashing).
Seeded seed(const QString &dir)
{
    // The benchmark opens the same data folder in-process and writes to it before the server
    // process starts on it.
    corvalen::server::ServerConfig config;
    config.dataDir = dir;
    config.accessTokenTtl = 3600;
    corvalen::server::CorvalenServer store(config);
    QString error;
    Seeded out;
    if (!store.openStorage(&error))
        return out;
    const QString hash = corvalen::server::crypto::hashPassword(QStringLiteral("bench-password"));
    // The users, the workspace, the memberships and the channel are written in one transaction,
    // committed at the end.
    corvalen::server::Transaction tx(store.db());
    QStringList users;
    for (int i = 0; i < kClients; ++i) {
        const auto id = store.createUser(QStringLiteral("user%1").arg(i),
                                         QStringLiteral("user%1@bench.local").arg(i), hash, {});
        users << *id;
        out.tokens << store.issueTokens(*id).accessToken;
    }
    // users[0] owns the workspace, and the other 199 are added as members, so all 200 clients
    // share the one channel.
    const auto sid = store.createWorkspace(users[0], QStringLiteral("Load"), false);
    for (int i = 1; i < kClients; ++i)
        store.addMember(*sid, users[i], QStringLiteral("member"));
    out.channelId =
        *store.createChannel(*sid, QStringLiteral("general"), QStringLiteral("text"), {});
    tx.commit();
    return out;
}

// User + system CPU seconds of a process.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Splitting after the last ')' skips the command name, which may contain spaces or
    // parentheses. Field 0 is then the process state, so fields 11 and 12 are user and system time
    // in clock ticks, converted at 100 ticks per second.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / 100.0;
}

// Returns the first number after the field name, in kB as /proc writes it, or -1 when the file or
// the field is missing.
qint64 statusKb(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Events are processed while waiting, so sockets and timers keep firing. Each pass blocks at most
// 50 ms, so the deadline is checked at least that often.
void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void FanoutLoad(benchmark::State &state)
{
    // An unset, zero or negative value falls back to 30 seconds.
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_BENCH_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_BENCH_SECONDS")
                            : 30;
    for (auto _ : state) {
        // Each iteration gets a fresh, empty folder, removed when it goes out of scope after the
        // server has been stopped.
        QTemporaryDir dir;
        const Seeded seeded = seed(dir.path());
        if (seeded.tokens.size() != kClients) {
            state.SkipWithError("seeding failed");
            return;
        }
        QProcess server;
        const quint16 port = startServerProcess(server, dir.path());
        if (port == 0) {
            state.SkipWithError("the server did not start");
            return;
        }

        // With 30 seconds, total is 30 × 20 × 10 = 6000 messages, and seen holds one counter per
        // message per client: 6000 × 200 = 1.2 million bytes.
        const int total = seconds * kSenders * kRatePerSender;
        // -1 marks a message that has not been sent yet.
        std::vector<qint64> sentAt(static_cast<size_t>(total), -1);
        std::vector<quint8> seen(static_cast<size_t>(total) * kClients, 0);
        std::vector<float> latencies;
        latencies.reserve(static_cast<size_t>(total) * kClients);
        int errors = 0;
        int connected = 0;
        QElapsedTimer clock;
        clock.start();

        std::vector<std::unique_ptr<QWebSocket>> sockets;
        for (int i = 0; i < kClients; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *s = socket.get();
            QObject::connect(s, &QWebSocket::connected, [&connected] { ++connected; });
            QObject::connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                             [&errors](auto) { ++errors; });
            // Each handler captures its socket's index i, so deliveries are tallied per recipient.
            QObject::connect(s, &QWebSocket::textMessageReceived, [&, i](const QString &text) {
                const qint64 now = clock.nsecsElapsed();
                // Keys are sorted, so the type ends the frame.
                if (text.endsWith(QLatin1String("\"type\":\"error\"}"))) {
                    ++errors;
                    return;
                }
                if (!text.endsWith(QLatin1String("\"type\":\"message.new\"}")))
                    return;
                // The content is "<p>load N</p>": N indexes the send time.
                const qsizetype at = text.indexOf(QLatin1String("load "));
                if (at < 0)
                    return;
                // The message number runs from just after "load " to the '<' of the closing tag:
                // in "load 42</p>" it is 42.
                const qsizetype end = text.indexOf(QLatin1Char('<'), at);
                const int n = text.mid(at + 5, end - at - 5).toInt();
                if (n < 0 || n >= total)
                    return;
                // The counter stops at 255 so it cannot wrap. Only the first delivery records a
                // latency, converted from ns to ms, so latencies holds one entry per distinct
                // delivery.
                quint8 &count = seen[static_cast<size_t>(n) * kClients + static_cast<size_t>(i)];
                if (count < 255)
                    ++count;
                if (count == 1)
                    latencies.push_back(
                        static_cast<float>((now - sentAt[static_cast<size_t>(n)]) / 1e6));
            });
            QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("token"), seeded.tokens[i]);
            q.addQueryItem(QStringLiteral("v"), QStringLiteral("bench"));
            q.addQueryItem(QStringLiteral("os"), QStringLiteral("bench"));
            url.setQuery(q);
            s->open(url);
            sockets.push_back(std::move(socket));
        }
        // The wait is at most 20 s, after which the run goes on. Clients that never connected show
        // up as lost deliveries.
        waitUntil([&] { return connected == kClients; }, 20000);

        // One send every 1000 / (20 * 10) = 5 ms, round-robin over the senders.
        int next = 0;
        QTimer pacer;
        pacer.setTimerType(Qt::PreciseTimer);
        QElapsedTimer sendClock;
        QObject::connect(&pacer, &QTimer::timeout, [&] {
            // Catch up if the timer fell behind, so the offered rate stays 200/s.
            const qint64 due = sendClock.elapsed() * kSenders * kRatePerSender / 1000;
            while (next < total && next <= due) {
                const QByteArray frame =
                    QJsonDocument(
                        QJsonObject{{QStringLiteral("type"), QStringLiteral("message.send")},
                                    {QStringLiteral("d"),
                                     QJsonObject{{QStringLiteral("channel_id"), seeded.channelId},
                                                 {QStringLiteral("content"),
                                                  QStringLiteral("<p>load %1</p>").arg(next)}}}})
                        .toJson(QJsonDocument::Compact);
                sentAt[static_cast<size_t>(next)] = clock.nsecsElapsed();
                // The senders are clients 0 to 19 in turn, and they also receive their own
                // messages like every other member.
                sockets[static_cast<size_t>(next % kSenders)]->sendBinaryMessage(frame);
                ++next;
            }
            if (next >= total)
                pacer.stop();
        });
        sendClock.start();
        pacer.start(5);
        const qint64 expected = static_cast<qint64>(total) * kClients;
        // The wait ends once every message is sent and every client has received every message, or
        // after the sending time plus 30 s.
        waitUntil(
            [&] { return next >= total && static_cast<qint64>(latencies.size()) >= expected; },
            (seconds + 30) * 1000);
        // Let late duplicates show up.
        QElapsedTimer grace;
        grace.start();
        waitUntil([&] { return grace.elapsed() > 500; }, 1000);

        const qint64 rssKb = statusKb(server.processId(), "VmRSS:");
        const qint64 peakKb = statusKb(server.processId(), "VmHWM:");
        const double serverCpu = cpuSeconds(server.processId());
        const double benchCpu = cpuSeconds(QCoreApplication::applicationPid());
        qint64 lost = 0, duplicated = 0;
        for (const quint8 c : seen) {
            lost += c == 0 ? 1 : 0;
            duplicated += c > 1 ? c - 1 : 0;
        }
        std::sort(latencies.begin(), latencies.end());
        // The index is rounded down: for 1,200,000 latencies p99 takes index 1,187,999, and p =
        // 1.0 takes the largest. The result is -1 when nothing arrived.
        const auto pct = [&](double p) {
            return latencies.empty() ? -1.0
                                     : static_cast<double>(latencies[static_cast<size_t>(
                                           p * static_cast<double>(latencies.size() - 1))]);
        };
        // The sockets close before the server is terminated, and the figures are already taken.
        for (auto &s : sockets)
            s->abort();
        server.terminate();
        server.waitForFinished(5000);

        state.counters["p50_ms"] = pct(0.50);
        state.counters["p99_ms"] = pct(0.99);
        state.counters["max_ms"] = pct(1.0);
        state.counters["sent"] = total;
        state.counters["deliveries"] = static_cast<double>(latencies.size());
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["duplicated"] = static_cast<double>(duplicated);
        state.counters["errors"] = errors;
        state.counters["server_rss_MB"] = static_cast<double>(rssKb) / 1024.0;
        state.counters["server_peak_MB"] = static_cast<double>(peakKb) / 1024.0;
        state.counters["server_cpu_s"] = serverCpu;
        state.counters["clients_cpu_s"] = benchCpu;
        std::printf(
            "fan-out: %d clients, %d senders x %d msg/s for %d s: p50 %.2f ms, p99 %.2f ms, "
            "max %.2f ms; deliveries %zu/%lld, lost %lld, duplicated %lld, errors %d; "
            "server RSS %.1f MB (peak %.1f MB); CPU server %.1f s, clients %.1f s\n",
            kClients, kSenders, kRatePerSender, seconds, pct(0.5), pct(0.99), pct(1.0),
            latencies.size(), static_cast<long long>(expected), static_cast<long long>(lost),
            static_cast<long long>(duplicated), errors, static_cast<double>(rssKb) / 1024.0,
            static_cast<double>(peakKb) / 1024.0, serverCpu, benchCpu);
        std::fflush(stdout);
    }
}

// The benchmark runs a single iteration measured in real time, since most of the work happens in
// the server process.
BENCHMARK(FanoutLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
