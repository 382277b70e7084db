#pragma once

#include <QList>
#include <QString>

#include <functional>

// Long-running drives of a signed-in client against the local server, shared
// by the bounded tests (tests/state) and the figure-printing programs
// (bench/state). Each sets up its own server, accounts and workspace.
namespace Endurance {

// Restarts the server again and again under one signed-in session.
struct RestartOptions {
    int restarts = 3;
};

struct RestartFigures {
    int reconnects = 0;        // rounds after which both clients were back
    QList<qint64> reconnectMs; // per round: server restart to both sockets connected
    qint64 totalMs = 0;
    QString failure; // empty when every round ended with the state equal to the server's
};

// After each restart: both clients (alice reads, bob writes) reconnect, a
// message from bob reaches alice, and alice's channel list and history
// equal what the server answers.
RestartFigures runRestarts(const RestartOptions &options,
                           const std::function<void(int round)> &progress = {});

// A client receiving messages at a steady rate across many channels while
// moving to another channel every few seconds.
struct LongRunOptions {
    int seconds = 600;
    int warmUpSeconds = 60;
    int messagesPerSecond = 100;
    int channels = 20;
    int switchEverySeconds = 5;
};

struct LongRunFigures {
    qint64 sent = 0;
    qint64 rssAfterWarmUpKb = 0;
    qint64 rssAtEndKb = 0;
    qint64 rssPeakKb = 0;
    int switches = 0;
    double seconds = 0;
    QString failure; // empty when no event was lost
};

// The client visits only the first half of the channels; the others are
// never opened, so their unread counts must equal exactly what was sent to
// them, and the channel open at the end must show its last message.
LongRunFigures runLongRun(const LongRunOptions &options,
                          const std::function<void(int second)> &progress = {});

// The process's resident memory, in KiB (0 where unknown).
qint64 residentKb();

} // namespace Endurance
