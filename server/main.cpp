#include "server/CorvalenServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

// Every connection is a descriptor: take all the system allows, so that the
// connection caps (not the descriptor limit) decide when to refuse.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char **argv)
{
    // The plain Unix event loop toggles the many socket notifiers of a
    // fan-out more cheaply than the GLib one.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvalen-server"));

    corvalen::server::ServerConfig config;
    if (const auto error = corvalen::server::parseArguments(app.arguments(), config)) {
        std::fprintf(stderr, "corvalen-server: %s\n%s", qPrintable(*error),
                     qPrintable(corvalen::server::usageText()));
        return 2;
    }

    // SIGTERM/SIGINT end the event loop so the database closes cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    corvalen::server::CorvalenServer server(config);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "corvalen-server: %s\n", qPrintable(error));
        return 1;
    }
    if (config.demo) {
        std::fprintf(stderr, "demo sign-in: email %s, password %s\n", qPrintable(config.demoEmail),
                     qPrintable(config.demoPassword));
        std::fflush(stderr);
    }
    std::fprintf(stdout, "listening http://%s:%u\n", qPrintable(config.host.toString()),
                 static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return app.exec();
}
