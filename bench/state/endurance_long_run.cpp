// Endurance: a signed-in client receiving 100 messages/s across 20 channels
// for 10 minutes, moving to another channel every 5 seconds. Prints the
// resident memory after a one-minute warm-up and at the end (target: grows
// by less than 5 MB) and whether any event was lost (unread counts of the
// channels never opened against what was sent to them).
// CORVALEN_BENCH_SECONDS overrides the 600 seconds.
#include "Endurance.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Endurance::LongRunOptions options;
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_BENCH_SECONDS", &ok);
    if (ok && seconds > 0) {
        options.seconds = seconds;
        options.warmUpSeconds = std::min(options.warmUpSeconds, seconds / 2);
    }
    const auto figures = Endurance::runLongRun(options, [](int second) {
        if (second % 60 == 0) {
            std::printf("  %d s, resident %lld KiB\n", second,
                        static_cast<long long>(Endurance::residentKb()));
            std::fflush(stdout);
        }
    });
    const double growthMb = double(figures.rssAtEndKb - figures.rssAfterWarmUpKb) / 1024.0;
    std::printf("long run: %.0f s, %lld messages sent (%.1f/s), %d channel switches\n",
                figures.seconds, static_cast<long long>(figures.sent),
                double(figures.sent) / std::max(figures.seconds, 1.0), figures.switches);
    std::printf("resident memory: %.1f MB after warm-up, %.1f MB at the end (%+.2f MB), "
                "peak %.1f MB\n",
                double(figures.rssAfterWarmUpKb) / 1024.0, double(figures.rssAtEndKb) / 1024.0,
                growthMb, double(figures.rssPeakKb) / 1024.0);
    std::printf("events lost: %s\n",
                figures.failure.isEmpty() ? "none" : qPrintable(figures.failure));
    return figures.failure.isEmpty() && growthMb < 5.0 ? 0 : 1;
}
