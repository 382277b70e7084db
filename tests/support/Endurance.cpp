/*
 * Runs long checks of the client against a real local server. World starts the server, registers
 * alice and bob in one workspace and signs alice in through AuthStore and AppState, while bob
 * writes on a raw WebSocket of his own. runRestarts restarts the server round after round, waits
 * for the client to drop and regain its socket, proves events flow again with a probe, and
 * compares channels and history with the server. runLongRun sends messages at a fixed rate across
 * many channels while switching among half of them and sampling memory, then checks unread counts
 * and the open channel. Both return figures whose failure field holds the first step that went
 * wrong.
 */
#include "Endurance.h"

#include "core/AuthStore.h"
#include "core/WSClient.h"
#include "state/AppState.h"
#include "state/Notifier.h"
#include "support/LocalServer.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>

namespace Endurance {

namespace {

const QString kPassword = QStringLiteral("password1");

// Notifications are not what is measured: none is kept.
class NullNotifier : public Notifier {
public:
    void notify(const QString &, const QString &, const QString &) override {}
};

// Polls the condition while processing events, so signals and socket traffic keep being delivered
// during the wait, and returns false once ms milliseconds pass.
bool eventually(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

// A writer on its own raw socket, as another program would be.
class Writer {
public:
    // Holds the server by reference, so the server must outlive the writer; World declares server
    // before writer, so it is destroyed after it.
    explicit Writer(const LocalServer &server, QString token)
        : m_server(server), m_token(std::move(token))
    {
    }

    // Each call makes a new socket, so calling it again replaces any earlier connection; the token
    // is passed in the query string of the URL.
    bool open()
    {
        m_socket = std::make_unique<QWebSocket>();
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_server.port()));
        url.setQuery(QStringLiteral("token=") + m_token);
        m_socket->open(url);
        return eventually([&] { return m_socket->state() == QAbstractSocket::ConnectedState; },
                          10000);
    }

    void send(const QString &channelId, const QString &content)
    {
        // A message.send frame with the channel and content inside d, sent as compact JSON text.
        const QJsonObject frame{
            {QStringLiteral("type"), QStringLiteral("message.send")},
            {QStringLiteral("d"), QJsonObject{{QStringLiteral("channel_id"), channelId},
                                              {QStringLiteral("content"), content}}}};
        m_socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }

private:
    const LocalServer &m_server;
    QString m_token;
    std::unique_ptr<QWebSocket> m_socket;
};

// The local server with alice (owner, the client under test) and bob (who
// writes) in one workspace.
struct World {
    LocalServer server;
    LocalServer::Account alice;
    LocalServer::Account bob;
    QString workspace;
    NullNotifier notifier;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Writer> writer;

    // Returns an empty string on success, otherwise a short label of the step that failed, which
    // the callers copy into figures.failure.
    QString setUp()
    {
        qputenv("CORVALEN_NO_KEYCHAIN", "1");
        if (!server.start())
            return QStringLiteral("server: ") + server.errorString();
        alice = server.registerUser(QStringLiteral("alice"), QStringLiteral("alice@example.com"),
                                    kPassword);
        bob = server.registerUser(QStringLiteral("bob"), QStringLiteral("bob@example.com"),
                                  kPassword);
        if (!alice.ok() || !bob.ok())
            return QStringLiteral("accounts");
        workspace = server.createWorkspace(alice.accessToken, QStringLiteral("Acme"));
        if (workspace.isEmpty() ||
            !server.joinWorkspace(workspace, alice.accessToken, bob.accessToken))
            return QStringLiteral("workspace");
        return {};
    }

    // Creates count − 1 text channels named room-1 upward and stops at the first status other than
    // 200 or 201; runLongRun later requires at least count text channels in the client's list.
    QString addChannels(int count)
    {
        for (int i = 1; i < count; ++i) {
            const auto reply = server.request(
                QStringLiteral("POST"),
                QStringLiteral("/api/v1/servers/%1/channels").arg(workspace),
                QJsonObject{{QStringLiteral("name"), QStringLiteral("room-%1").arg(i)},
                            {QStringLiteral("type"), QStringLiteral("text")}},
                alice.accessToken);
            if (reply.status != 200 && reply.status != 201)
                return QStringLiteral("channel %1: %2").arg(i).arg(reply.status);
        }
        return {};
    }

    // Signs alice in, bootstraps, and waits until her socket carries events:
    // a probe from bob has reached her open channel.
    QString signIn()
    {
        auth = std::make_unique<AuthStore>();
        // Blocks on the coroutine while the event loop keeps running, so sign-in completes before
        // the session is checked.
        QCoro::waitFor(auth->login(server.baseUrl().toString(), QStringLiteral("alice@example.com"),
                                   kPassword));
        if (!auth->session())
            return QStringLiteral("sign-in");
        AppStateServices services;
        services.notifier = &notifier;
        // The state is built on *auth; auth is declared before state and is therefore destroyed
        // after it.
        state = std::make_unique<AppState>(*auth, services);
        QCoro::waitFor(state->bootstrap());
        if (!state->currentChannel())
            return QStringLiteral("bootstrap");
        writer = std::make_unique<Writer>(server, bob.accessToken);
        if (!writer->open())
            return QStringLiteral("writer socket");
        // The probe must show up in alice's open channel before any measuring starts.
        if (!probe(QStringLiteral("<p>hello</p>"), 15000))
            return QStringLiteral("no event reached the client");
        return {};
    }

    // Sends the text to alice's open channel once a second until it shows.
    bool probe(const QString &content, int ms)
    {
        const QString channel = state->currentChannel()->id;
        int ticks = 0;
        // qWaitFor polls many times a second, so the text is sent on the first poll and on every
        // twentieth poll after it until a copy shows; more than one copy may therefore reach the
        // server.
        return eventually(
            [&] {
                for (const Message &m : state->messages())
                    if (m.content == content)
                        return true;
                if (ticks++ % 20 == 0)
                    writer->send(channel, content);
                return false;
            },
            ms);
    }

    QString compareWithServer()
    {
        const QString token = auth->session()->accessToken;
        // Fetches the workspace with alice's current token and collects its channel ids.
        const auto detail = server.request(
            QStringLiteral("GET"), QStringLiteral("/api/v1/servers/%1").arg(workspace), {}, token);
        QStringList serverChannels;
        for (const QJsonValue &c :
             detail.data.toObject().value(QStringLiteral("channels")).toArray())
            serverChannels << c.toObject().value(QStringLiteral("id")).toString();
        QStringList clientChannels;
        for (const Channel &c : state->channels())
            clientChannels << c.id;
        // Both lists are sorted, so only membership is compared, not order.
        serverChannels.sort();
        clientChannels.sort();
        if (serverChannels.isEmpty() || serverChannels != clientChannels)
            return QStringLiteral("channel lists differ: server %1, client %2")
                .arg(serverChannels.join(u','), clientChannels.join(u','));

        const QString channel = state->currentChannel()->id;
        const auto history =
            server.request(QStringLiteral("GET"),
                           QStringLiteral("/api/v1/channels/%1/messages").arg(channel), {}, token);
        QStringList serverIds;
        for (const QJsonValue &m : history.data.toArray())
            serverIds << m.toObject().value(QStringLiteral("id")).toString();
        // Example: with 50 ids from the server and 80 in the client, the client's last 50 must
        // equal the server's list in order, and an empty server list also counts as a difference.
        QStringList clientIds;
        for (const Message &m : state->messages())
            clientIds << m.id;
        // The server answers the newest page; the client may hold more.
        if (serverIds.isEmpty() || clientIds.size() < serverIds.size() ||
            clientIds.mid(clientIds.size() - serverIds.size()) != serverIds)
            return QStringLiteral("histories differ: server %1 messages, client %2")
                .arg(serverIds.size())
                .arg(clientIds.size());
        return {};
    }
};

} // namespace

// Reads the resident set size from the Linux /proc status file, taking 12345 from a line such as
// "VmRSS:   12345 kB". Returns 0 where the file cannot be read or has no such line.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

RestartFigures runRestarts(const RestartOptions &options, const std::function<void(int)> &progress)
{
    RestartFigures figures;
    World world;
    if (QString failure = world.setUp(); !failure.isEmpty()) {
        figures.failure = failure;
        return figures;
    }
    if (QString failure = world.signIn(); !failure.isEmpty()) {
        figures.failure = failure;
        return figures;
    }
    QElapsedTimer total;
    total.start();
    // A round counts as a reconnect only after the restart, the socket's drop and return, the
    // probe and the comparison all succeed; the first failure ends the loop.
    for (int round = 1; round <= options.restarts; ++round) {
        QElapsedTimer took;
        took.start();
        if (!world.server.restart()) {
            figures.failure =
                QStringLiteral("round %1: restart: %2").arg(round).arg(world.server.errorString());
            break;
        }
        WSClient &ws = world.state->ws();
        // The client notices the old connection has gone, then comes back by itself.
        if (!eventually([&] { return !ws.isConnected(); }, 10000) ||
            !eventually([&] { return ws.isConnected(); }, 15000)) {
            figures.failure = QStringLiteral("round %1: no reconnect").arg(round);
            break;
        }
        // A new writer socket is opened each round before probing.
        if (!world.writer->open() ||
            !world.probe(QStringLiteral("<p>round %1</p>").arg(round), 15000)) {
            figures.failure = QStringLiteral("round %1: no event after reconnecting").arg(round);
            break;
        }
        // The recorded time runs from the restart until the probe shows, so it includes waiting
        // for the first event.
        figures.reconnectMs.append(took.elapsed());
        if (QString failure = world.compareWithServer(); !failure.isEmpty()) {
            figures.failure = QStringLiteral("round %1: %2").arg(round).arg(failure);
            break;
        }
        ++figures.reconnects;
        if (progress)
            progress(round);
    }
    // Covers every round run, including one that failed.
    figures.totalMs = total.elapsed();
    return figures;
}

LongRunFigures runLongRun(const LongRunOptions &options, const std::function<void(int)> &progress)
{
    LongRunFigures figures;
    World world;
    if (QString failure = world.setUp(); !failure.isEmpty()) {
        figures.failure = failure;
        return figures;
    }
    if (QString failure = world.addChannels(options.channels); !failure.isEmpty()) {
        figures.failure = failure;
        return figures;
    }
    if (QString failure = world.signIn(); !failure.isEmpty()) {
        figures.failure = failure;
        return figures;
    }
    AppState &state = *world.state;
    QList<Channel> channels;
    for (const Channel &c : state.channels())
        if (c.type == QLatin1String("text"))
            channels.append(c);
    // With fewer text channels than asked for, the load would not match the options, so the run
    // stops here.
    if (channels.size() < options.channels) {
        figures.failure =
            QStringLiteral("%1 channels, expected %2").arg(channels.size()).arg(options.channels);
        return figures;
    }
    // The open channel is visited first; the second half is never opened.
    const QString first = state.currentChannel()->id;
    // Moves the channel that was open after sign-in to index 0 and keeps the others in their
    // order, so the switcher's cycle starts from it.
    std::stable_partition(channels.begin(), channels.end(),
                          [&](const Channel &c) { return c.id == first; });
    // Example: with 10 channels, indices 0 to 4 are visited and 5 to 9 are never opened, so every
    // message sent to those must stay unread.
    const qsizetype visited = channels.size() / 2;
    // The probe of signIn() was read in the open channel: no unread anywhere.
    QHash<QString, qint64> sentTo;
    QHash<QString, QString> lastContent;

    QElapsedTimer clock;
    clock.start();
    qint64 nextChannel = 0;
    QTimer sender;
    sender.setInterval(10);
    QObject::connect(&sender, &QTimer::timeout, [&] {
        // Catches up after a late tick, so that the rate holds on a busy machine.
        const qint64 due = clock.elapsed() * options.messagesPerSecond / 1000;
        // Example: at 2500 ms and 40 messages per second, due is 100; if only 90 have been sent,
        // this tick sends 10 at once.
        while (figures.sent < due) {
            // Round-robin over all channels, visited and never opened alike.
            const Channel &c = channels[nextChannel++ % channels.size()];
            const QString content = QStringLiteral("<p>load %1</p>").arg(figures.sent);
            world.writer->send(c.id, content);
            ++sentTo[c.id];
            lastContent[c.id] = content;
            ++figures.sent;
        }
    });
    int visit = 0;
    QTimer switcher;
    switcher.setInterval(options.switchEverySeconds * 1000);
    QObject::connect(&switcher, &QTimer::timeout, [&] {
        // Cycles through indices 1, 2, … up to visited − 1, then back to 0, so it never reaches
        // the unvisited half.
        visit = int((visit + 1) % visited);
        state.selectChannel(channels[visit]);
        ++figures.switches;
    });
    int second = 0;
    QTimer sampler;
    sampler.setInterval(1000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        ++second;
        const qint64 rss = residentKb();
        figures.rssPeakKb = std::max(figures.rssPeakKb, rss);
        // The sample at the end of the warm-up second is kept as a figure of its own, apart from
        // the peak.
        if (second == options.warmUpSeconds)
            figures.rssAfterWarmUpKb = rss;
        if (progress)
            progress(second);
    });
    sender.start();
    switcher.start();
    sampler.start();
    QEventLoop loop;
    QTimer::singleShot(options.seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    sender.stop();
    switcher.stop();
    sampler.stop();
    figures.seconds = double(clock.elapsed()) / 1000.0;
    figures.rssAtEndKb = residentKb();
    // If the run never reached the warm-up second, or that sample read 0, the end value is used
    // instead.
    if (figures.rssAfterWarmUpKb == 0)
        figures.rssAfterWarmUpKb = figures.rssAtEndKb;

    // Every message sent to a channel never opened is counted there.
    auto countsMatch = [&] {
        // Compares unread with sent for each never-opened channel; a channel with nothing sent
        // reads 0 from both hashes.
        for (qsizetype i = visited; i < channels.size(); ++i)
            if (state.unread().value(channels[i].id) != sentTo.value(channels[i].id))
                return false;
        return true;
    };
    // The channel selected last is the one that must end with its last message.
    const QString open = channels[visit].id;
    auto openShowsLast = [&] {
        return state.currentChannel() && state.currentChannel()->id == open &&
               !state.messages().isEmpty() &&
               state.messages().last().content == lastContent.value(open);
    };
    // Waits up to 30 seconds for delivery to catch up after sending stops. On timeout, it lists
    // each channel whose count is off and whether the open channel lags.
    if (!eventually([&] { return countsMatch() && openShowsLast(); }, 30000)) {
        QStringList wrong;
        for (qsizetype i = visited; i < channels.size(); ++i) {
            const QString id = channels[i].id;
            if (state.unread().value(id) != sentTo.value(id))
                wrong << QStringLiteral("%1: %2 unread of %3 sent")
                             .arg(channels[i].name)
                             .arg(state.unread().value(id))
                             .arg(sentTo.value(id));
        }
        if (!openShowsLast())
            wrong << QStringLiteral("the open channel does not end with its last message");
        figures.failure = wrong.join(QStringLiteral("; "));
    }
    return figures;
}

} // namespace Endurance
