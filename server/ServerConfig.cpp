/*
 * Fills a ServerConfig from environment variables first and then from the command line, so
 * command-line options override the environment. The first error stops parsing and is returned as
 * text, leaving config partly filled. The data directory falls back to the writable generic data
 * location when none is given.
 */
#include "server/ServerConfig.h"

#include <QStandardPaths>

namespace corvalen::server {

// Lists the options parseArguments accepts; the refresh token lifetime and the demo email have no
// option and keep their defaults.
QString usageText()
{
    return QStringLiteral(
        "usage: corvalen-server --listen HOST:PORT --data DIR [--demo [--demo-password P] "
        "[--demo-second-password P]]\n"
        "                       [--access-token-ttl SECONDS] [--max-upload-bytes N]\n"
        "                       [--header-timeout SECONDS] [--idle-timeout SECONDS]\n"
        "                       [--max-connections N] [--max-connections-per-address N]\n"
        "                       [--max-socket-backlog-bytes N] [--max-total-backlog-bytes N]\n"
        "                       [--livekit-url U --livekit-api-key K --livekit-api-secret S]\n");
}

std::optional<QString> parseArguments(const QStringList &args, ServerConfig &config)
{
    config.livekitUrl = qEnvironmentVariable("LIVEKIT_URL");
    config.livekitApiKey = qEnvironmentVariable("LIVEKIT_API_KEY");
    config.livekitApiSecret = qEnvironmentVariable("LIVEKIT_API_SECRET");
    // The demo password from the environment is taken whenever the variable is set. The second one
    // is used only with at least 8 characters and is otherwise ignored without an error.
    if (qEnvironmentVariableIsSet("CORVALEN_DEMO_PASSWORD"))
        config.demoPassword = qEnvironmentVariable("CORVALEN_DEMO_PASSWORD");
    if (const QString second = qEnvironmentVariable("CORVALEN_DEMO_SECOND_PASSWORD");
        second.size() >= 8)
        config.demoSecondPassword = second;

    // Index 0 is the program name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // value() consumes the next argument by advancing i, so a value is never read again as an
        // option. At the end of the list it gives nullopt.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (arg == QLatin1String("--demo")) {
            config.demo = true;
            continue;
        }
        // Every option except --demo takes a value, and it is fetched before the name is checked.
        // An unknown option at the very end is therefore reported as needing a value rather than
        // as unknown.
        const auto v = value();
        if (!v)
            return QStringLiteral("%1 needs a value").arg(arg);
        if (arg == QLatin1String("--listen")) {
            const qsizetype colon = v->lastIndexOf(QLatin1Char(':'));
            if (colon <= 0)
                return QStringLiteral("--listen expects HOST:PORT");
            bool ok = false;
            const uint port = v->mid(colon + 1).toUInt(&ok);
            QHostAddress host;
            QString hostText = v->left(colon);
            // QHostAddress takes only numeric addresses, so the one name accepted is localhost,
            // mapped to the IPv4 loopback.
            if (hostText == QLatin1String("localhost"))
                hostText = QStringLiteral("127.0.0.1");
            // Port 0 passes this check.
            if (!ok || port > 65535 || !host.setAddress(hostText))
                return QStringLiteral("--listen expects HOST:PORT with a numeric address");
            config.host = host;
            config.port = static_cast<quint16>(port);
        } else if (arg == QLatin1String("--data")) {
            config.dataDir = *v;
        } else if (arg == QLatin1String("--access-token-ttl")) {
            bool ok = false;
            config.accessTokenTtl = v->toLongLong(&ok);
            if (!ok || config.accessTokenTtl <= 0)
                return QStringLiteral("--access-token-ttl expects a positive number of seconds");
        } else if (arg == QLatin1String("--max-upload-bytes")) {
            bool ok = false;
            config.maxUploadBytes = v->toLongLong(&ok);
            if (!ok || config.maxUploadBytes <= 0)
                return QStringLiteral("--max-upload-bytes expects a positive number");
        } else if (arg == QLatin1String("--header-timeout") ||
                   arg == QLatin1String("--idle-timeout")) {
            bool ok = false;
            // Fractions are allowed: 2.5 becomes 2500 ms. The 3600 s cap (3,600,000 ms) keeps the
            // product inside int.
            const double seconds = v->toDouble(&ok);
            if (!ok || seconds <= 0 || seconds > 3600)
                return QStringLiteral("%1 expects a number of seconds up to 3600").arg(arg);
            (arg == QLatin1String("--header-timeout") ? config.headerTimeoutMs
                                                      : config.idleTimeoutMs) =
                static_cast<int>(seconds * 1000);
        } else if (arg == QLatin1String("--max-connections") ||
                   arg == QLatin1String("--max-connections-per-address")) {
            bool ok = false;
            const int n = v->toInt(&ok);
            // Both connection caps share the range 1 to 1000000.
            if (!ok || n <= 0 || n > 1000000)
                return QStringLiteral("%1 expects a positive number").arg(arg);
            (arg == QLatin1String("--max-connections") ? config.maxConnections
                                                       : config.maxConnectionsPerAddress) = n;
        } else if (arg == QLatin1String("--max-socket-backlog-bytes")) {
            bool ok = false;
            config.maxSocketBacklogBytes = v->toLongLong(&ok);
            if (!ok || config.maxSocketBacklogBytes < 1024)
                return QStringLiteral("--max-socket-backlog-bytes expects at least 1024");
        } else if (arg == QLatin1String("--max-total-backlog-bytes")) {
            bool ok = false;
            config.maxTotalBacklogBytes = v->toLongLong(&ok);
            if (!ok || config.maxTotalBacklogBytes < 1024)
                return QStringLiteral("--max-total-backlog-bytes expects at least 1024");
        } else if (arg == QLatin1String("--demo-password")) {
            if (v->size() < 8)
                return QStringLiteral("--demo-password needs at least 8 characters");
            config.demoPassword = *v;
        } else if (arg == QLatin1String("--demo-second-password")) {
            if (v->size() < 8)
                return QStringLiteral("--demo-second-password needs at least 8 characters");
            config.demoSecondPassword = *v;
        } else if (arg == QLatin1String("--livekit-url")) {
            config.livekitUrl = *v;
        } else if (arg == QLatin1String("--livekit-api-key")) {
            config.livekitApiKey = *v;
        } else if (arg == QLatin1String("--livekit-api-secret")) {
            config.livekitApiSecret = *v;
        } else {
            return QStringLiteral("unknown option %1").arg(arg);
        }
    }
    // This runs only after all options, so --data anywhere in the list wins.
    if (config.dataDir.isEmpty()) {
        config.dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/corvalen-server");
    }
    // nullopt means success; any error text was returned earlier.
    return std::nullopt;
}

} // namespace corvalen::server
