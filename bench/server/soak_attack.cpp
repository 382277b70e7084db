// Soak under attack: 200 realtime clients (20 sending 10 messages per second
// each) and REST reads, first quietly, then while hostile clients run, then
// quietly again. The hostile clients come from other loopback addresses:
// 100 slowloris connections, 20 signed-in sockets that never read, 10
// clients streaming oversized bodies and a sign-in flood. Prints, per phase:
// message delivery p50/p99, REST p99, lost deliveries, errors, server peak RSS.
//
// CORVALEN_SOAK_SECONDS overrides the 60-second attack (the quiet phases last
// a third of it each).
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
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kClients = 200;
constexpr int kSenders = 20;
constexpr int kRate = 200; // messages per second in total
constexpr int kStalled = 20;
constexpr int kSlowloris = 100;
constexpr int kOversized = 10;
constexpr int kLoginFlood = 10;

struct Seeded {
    QString channelId;
    QStringList tokens; // legitimate clients, then the stalled readers
};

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
    const QString hash = corvalen::server::crypto::hashPassword(QStringLiteral("soak-password"));
    corvalen::server::Transaction tx(store.db());
    QStringList users;
    for (int i = 0; i < kClients + kStalled; ++i) {
        const auto id = store.createUser(QStringLiteral("user%1").arg(i),
                                         QStringLiteral("user%1@soak.local").arg(i), hash, {});
        users << *id;
        out.tokens << store.issueTokens(*id).accessToken;
    }
    const auto sid = store.createWorkspace(users[0], QStringLiteral("Soak"), false);
    for (int i = 1; i < users.size(); ++i)
        store.addMember(*sid, users[i], QStringLiteral("member"));
    out.channelId =
        *store.createChannel(*sid, QStringLiteral("general"), QStringLiteral("text"), {});
    tx.commit();
    return out;
}

qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

double percentile(std::vector<float> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The hostile clients; each reconnects whenever the server drops it, so the
// pressure lasts the whole phase.
class Attackers : public QObject {
public:
    Attackers(quint16 port, QStringList stalledTokens)
        : m_port(port), m_stalledTokens(std::move(stalledTokens))
    {
    }

    void start()
    {
        m_running = true;
        for (int i = 0; i < kSlowloris; ++i)
            slowloris();
        for (int i = 0; i < kStalled; ++i)
            stalledReader(m_stalledTokens[i]);
        for (int i = 0; i < kOversized; ++i)
            oversized();
        for (int i = 0; i < kLoginFlood; ++i)
            loginFlood(i);
        connect(&m_trickle, &QTimer::timeout, this, [this] {
            for (QTcpSocket *s : std::as_const(m_slow)) {
                if (s->state() == QAbstractSocket::ConnectedState)
                    s->write("X-Slow: 1\r\n");
            }
        });
        m_trickle.start(1000);
        connect(&m_stream, &QTimer::timeout, this, [this] {
            const QByteArray chunk(64 * 1024, 'x');
            for (QTcpSocket *s : std::as_const(m_big)) {
                if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 256 * 1024)
                    s->write(chunk);
            }
        });
        m_stream.start(10);
    }

    void stop()
    {
        m_running = false;
        m_trickle.stop();
        m_stream.stop();
        for (QTcpSocket *s : findChildren<QTcpSocket *>())
            s->abort();
    }

    int logins = 0;

private:
    QTcpSocket *connectFrom(const char *address)
    {
        auto *s = new QTcpSocket(this);
        s->bind(QHostAddress(QString::fromLatin1(address)));
        s->connectToHost(QHostAddress::LocalHost, m_port);
        return s;
    }

    void again(QTcpSocket *s, std::function<void()> restart)
    {
        connect(s, &QTcpSocket::disconnected, this, [this, s, restart] {
            s->deleteLater();
            if (m_running)
                QTimer::singleShot(100, this, restart);
        });
    }

    void slowloris()
    {
        QTcpSocket *s = connectFrom("127.0.0.2");
        m_slow.append(s);
        connect(s, &QTcpSocket::connected, s,
                [s] { s->write("GET /api/v1/servers HTTP/1.1\r\n"); });
        connect(s, &QObject::destroyed, this, [this, s] { m_slow.removeAll(s); });
        again(s, [this] { slowloris(); });
    }

    void stalledReader(const QString &token)
    {
        QTcpSocket *s = connectFrom("127.0.0.3");
        connect(s, &QTcpSocket::connected, s, [s, token] {
            const int small = 4096;
            ::setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small,
                         sizeof small);
            s->setReadBufferSize(1);
            s->write("GET /ws?token=" + QUrl::toPercentEncoding(token) +
                     " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
                     "13\r\n\r\n");
        });
        again(s, [this, token] { stalledReader(token); });
    }

    void oversized()
    {
        QTcpSocket *s = connectFrom("127.0.0.4");
        m_big.append(s);
        connect(s, &QTcpSocket::connected, s, [s] {
            s->write("POST /api/v1/media/upload HTTP/1.1\r\nHost: x\r\nContent-Type: "
                     "multipart/form-data; boundary=x\r\nContent-Length: 1000000000\r\n\r\n");
        });
        connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        connect(s, &QObject::destroyed, this, [this, s] { m_big.removeAll(s); });
        again(s, [this] { oversized(); });
    }

    void loginFlood(int i)
    {
        QTcpSocket *s = connectFrom("127.0.0.5");
        const QByteArray body =
            QStringLiteral(R"({"email":"user%1@soak.local","password":"wrong-guess"})")
                .arg(kClients + i % kStalled)
                .toUtf8();
        const QByteArray request = "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                   "application/json\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        connect(s, &QTcpSocket::connected, s, [s, request] { s->write(request); });
        // One request per answer, as fast as the server answers.
        connect(s, &QTcpSocket::readyRead, s, [this, s, request] {
            const QByteArray got = s->readAll();
            logins += static_cast<int>(got.count("HTTP/1.1 "));
            if (m_running)
                s->write(request);
        });
        again(s, [this, i] { loginFlood(i); });
    }

    quint16 m_port;
    QStringList m_stalledTokens;
    bool m_running = false;
    QList<QTcpSocket *> m_slow, m_big;
    QTimer m_trickle, m_stream;
};

struct PhaseResult {
    double p50 = -1, p99 = -1, restP99 = -1;
    qint64 lost = 0;
    int errors = 0;
    int restCalls = 0;
    double peakMb = 0;
};

void SoakUnderAttack(benchmark::State &state)
{
    const int attackSeconds = qEnvironmentVariableIntValue("CORVALEN_SOAK_SECONDS") > 0
                                  ? qEnvironmentVariableIntValue("CORVALEN_SOAK_SECONDS")
                                  : 60;
    const int quietSeconds = qMax(5, attackSeconds / 3);
    for (auto _ : state) {
        QTemporaryDir dir;
        const Seeded seeded = seed(dir.path());
        if (seeded.tokens.size() != kClients + kStalled) {
            state.SkipWithError("seeding failed");
            return;
        }
        QProcess server;
        const quint16 port = startServerProcess(server, dir.path());
        if (port == 0) {
            state.SkipWithError("the server did not start");
            return;
        }

        QElapsedTimer clock;
        clock.start();
        int errors = 0;
        int connected = 0;
        // Per phase: send times and first deliveries per (message, client).
        std::vector<qint64> sentAt;
        std::vector<quint8> seen;
        std::vector<float> latencies;
        int base = 0; // first message number of the current phase

        std::vector<std::unique_ptr<QWebSocket>> sockets;
        for (int i = 0; i < kClients; ++i) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *s = socket.get();
            QObject::connect(s, &QWebSocket::connected, [&connected] { ++connected; });
            QObject::connect(s, &QWebSocket::disconnected, [&errors] { ++errors; });
            QObject::connect(s, &QWebSocket::textMessageReceived, [&, i](const QString &text) {
                const qint64 now = clock.nsecsElapsed();
                if (text.endsWith(QLatin1String("\"type\":\"error\"}"))) {
                    ++errors;
                    return;
                }
                if (!text.endsWith(QLatin1String("\"type\":\"message.new\"}")))
                    return;
                const qsizetype at = text.indexOf(QLatin1String("soak "));
                if (at < 0)
                    return;
                const qsizetype end = text.indexOf(QLatin1Char('<'), at);
                const int n = text.mid(at + 5, end - at - 5).toInt() - base;
                if (n < 0 || static_cast<size_t>(n) >= sentAt.size())
                    return;
                quint8 &count = seen[static_cast<size_t>(n) * kClients + static_cast<size_t>(i)];
                if (count++ == 0)
                    latencies.push_back(
                        static_cast<float>((now - sentAt[static_cast<size_t>(n)]) / 1e6));
            });
            QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
            QUrlQuery q;
            q.addQueryItem(QStringLiteral("token"), seeded.tokens[i]);
            url.setQuery(q);
            s->open(url);
            sockets.push_back(std::move(socket));
        }
        waitUntil([&] { return connected == kClients; }, 30000);
        errors = 0;

        QNetworkAccessManager nam;
        // Outlive each phase: a read still running when a phase ends reports here.
        std::vector<float> rest;
        int restErrors = 0;
        const auto runPhase = [&](int seconds, Attackers *attackers) {
            PhaseResult result;
            const int total = seconds * kRate;
            sentAt.assign(static_cast<size_t>(total), -1);
            seen.assign(static_cast<size_t>(total) * kClients, 0);
            latencies.clear();
            const int errorsBefore = errors;
            if (attackers)
                attackers->start();
            int next = 0;
            rest.clear();
            restErrors = 0;
            QTimer pacer, reads, rss;
            QElapsedTimer phaseClock;
            phaseClock.start();
            QObject::connect(&pacer, &QTimer::timeout, [&] {
                const qint64 due = phaseClock.elapsed() * kRate / 1000;
                while (next < total && next <= due) {
                    const QByteArray frame =
                        QJsonDocument(
                            QJsonObject{
                                {QStringLiteral("type"), QStringLiteral("message.send")},
                                {QStringLiteral("d"),
                                 QJsonObject{{QStringLiteral("channel_id"), seeded.channelId},
                                             {QStringLiteral("content"),
                                              QStringLiteral("<p>soak %1</p>").arg(base + next)}}}})
                            .toJson(QJsonDocument::Compact);
                    sentAt[static_cast<size_t>(next)] = clock.nsecsElapsed();
                    sockets[static_cast<size_t>(next % kSenders)]->sendBinaryMessage(frame);
                    ++next;
                }
                if (next >= total)
                    pacer.stop();
            });
            // Ten history reads per second, as clients opening channels would.
            QObject::connect(&reads, &QTimer::timeout, [&] {
                QNetworkRequest req(
                    QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/channels/%2/messages")
                             .arg(port)
                             .arg(seeded.channelId)));
                req.setRawHeader("Authorization",
                                 "Bearer " + seeded.tokens[result.restCalls % kClients].toUtf8());
                const qint64 startedAt = clock.nsecsElapsed();
                QNetworkReply *reply = nam.get(req);
                ++result.restCalls;
                QObject::connect(reply, &QNetworkReply::finished, [&, reply, startedAt] {
                    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                        ++restErrors;
                    rest.push_back(static_cast<float>((clock.nsecsElapsed() - startedAt) / 1e6));
                    reply->deleteLater();
                });
            });
            QObject::connect(&rss, &QTimer::timeout, [&] {
                result.peakMb =
                    qMax(result.peakMb, static_cast<double>(rssKb(server.processId())) / 1024.0);
            });
            pacer.setTimerType(Qt::PreciseTimer);
            pacer.start(5);
            reads.start(100);
            rss.start(200);
            const qint64 expected = static_cast<qint64>(total) * kClients;
            waitUntil(
                [&] { return next >= total && static_cast<qint64>(latencies.size()) >= expected; },
                (seconds + 30) * 1000);
            reads.stop();
            waitUntil([&] { return static_cast<int>(rest.size()) >= result.restCalls; }, 10000);
            if (attackers)
                attackers->stop();
            rss.stop();
            for (const quint8 c : seen)
                result.lost += c == 0 ? 1 : 0;
            result.p50 = percentile(latencies, 0.5);
            result.p99 = percentile(latencies, 0.99);
            result.restP99 = percentile(rest, 0.99);
            result.errors = errors - errorsBefore + restErrors +
                            (result.restCalls - static_cast<int>(rest.size()));
            base += total;
            return result;
        };

        const PhaseResult quiet = runPhase(quietSeconds, nullptr);
        Attackers attackers(port, seeded.tokens.mid(kClients));
        const PhaseResult attack = runPhase(attackSeconds, &attackers);
        // Let the server drop what the attackers left behind.
        waitUntil([] { return false; }, 2000);
        const PhaseResult after = runPhase(quietSeconds, nullptr);
        const qint64 hwm = [&] {
            QFile f(QStringLiteral("/proc/%1/status").arg(server.processId()));
            f.open(QIODevice::ReadOnly);
            for (const QByteArray &l : f.readAll().split('\n'))
                if (l.startsWith("VmHWM:"))
                    return l.mid(6).trimmed().split(' ').value(0).toLongLong();
            return -1LL;
        }();
        for (auto &s : sockets)
            s->abort();
        server.terminate();
        server.waitForFinished(5000);

        const auto print = [](const char *name, int seconds, const PhaseResult &r) {
            std::printf("%-7s %3d s: messages p50 %.2f ms, p99 %.2f ms; REST p99 %.2f ms (%d "
                        "reads); lost %lld, errors %d; server RSS peak %.1f MB\n",
                        name, seconds, r.p50, r.p99, r.restP99, r.restCalls,
                        static_cast<long long>(r.lost), r.errors, r.peakMb);
        };
        print("quiet", quietSeconds, quiet);
        print("attack", attackSeconds, attack);
        print("after", quietSeconds, after);
        std::printf("attack: %d slowloris, %d stalled readers, %d oversized bodies, %d login "
                    "floods (%d answers); server peak RSS over the run %.1f MB\n",
                    kSlowloris, kStalled, kOversized, kLoginFlood, attackers.logins,
                    static_cast<double>(hwm) / 1024.0);
        std::fflush(stdout);
        state.counters["quiet_p99_ms"] = quiet.p99;
        state.counters["attack_p99_ms"] = attack.p99;
        state.counters["after_p99_ms"] = after.p99;
        state.counters["attack_lost"] = static_cast<double>(attack.lost);
        state.counters["attack_errors"] = attack.errors;
        state.counters["peak_rss_MB"] = static_cast<double>(hwm) / 1024.0;
    }
}

BENCHMARK(SoakUnderAttack)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QCoreApplication>(argc, argv);
}
