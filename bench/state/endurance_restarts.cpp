// Endurance: 100 restarts of the local server under one signed-in session.
// Prints the reconnect times (restart to the first event through the new
// connection) and whether every round ended with the client's channel list
// and history equal to the server's. CORVALEN_BENCH_RESTARTS overrides 100.
#include "Endurance.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool ok = false;
    int restarts = qEnvironmentVariableIntValue("CORVALEN_BENCH_RESTARTS", &ok);
    if (!ok || restarts <= 0)
        restarts = 100;
    const qint64 rssBefore = Endurance::residentKb();
    auto figures = Endurance::runRestarts({.restarts = restarts}, [](int round) {
        if (round % 10 == 0) {
            std::printf("  %d restarts\n", round);
            std::fflush(stdout);
        }
    });
    std::sort(figures.reconnectMs.begin(), figures.reconnectMs.end());
    auto at = [&](double q) {
        return figures.reconnectMs.isEmpty()
                   ? 0
                   : figures.reconnectMs[qsizetype(q * double(figures.reconnectMs.size() - 1))];
    };
    std::printf("restarts: %d of %d reconnected, state equal to the server's after each: %s\n",
                figures.reconnects, restarts, figures.failure.isEmpty() ? "yes" : "NO");
    std::printf("reconnect (restart to first event): p50 %lld ms, p90 %lld ms, max %lld ms\n",
                static_cast<long long>(at(0.5)), static_cast<long long>(at(0.9)),
                static_cast<long long>(at(1.0)));
    std::printf("total %.1f s, client resident memory %lld -> %lld KiB\n",
                double(figures.totalMs) / 1000.0, static_cast<long long>(rssBefore),
                static_cast<long long>(Endurance::residentKb()));
    if (!figures.failure.isEmpty())
        std::printf("failure: %s\n", qPrintable(figures.failure));
    return figures.failure.isEmpty() ? 0 : 1;
}
