#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvalen::server {

struct ServerConfig {
    QHostAddress host = QHostAddress::LocalHost;
    quint16 port = 8765;
    QString dataDir;
    bool demo = false;
    qint64 accessTokenTtl = 15 * 60;            // seconds
    qint64 refreshTokenTtl = 30LL * 24 * 3600;  // seconds
    qint64 maxUploadBytes = 25LL * 1024 * 1024; // bytes
    // Connection front: what one client may make the server hold, and for how long.
    int headerTimeoutMs = 10000;        // a request head must arrive within this
    int idleTimeoutMs = 60000;          // an idle keep-alive connection is closed after this
    int maxConnections = 2000;          // open connections in total (sockets included)
    int maxConnectionsPerAddress = 256; // open connections from one peer address
    qint64 maxSocketBacklogBytes = 1024 * 1024; // unsent bytes a realtime socket may queue
    // Unsent bytes of all realtime sockets together; over it the sockets with
    // the most are dropped first.
    qint64 maxTotalBacklogBytes = 64LL * 1024 * 1024;
    // The one account of the demo data that can sign in (only with --demo).
    QString demoEmail = QStringLiteral("demo@corvalen.local");
    QString demoPassword = QStringLiteral("corvalen-demo");
    // When set, the second demo account (maya@corvalen.local) signs in with
    // it (e.g. for a second copy of the program); otherwise it cannot.
    QString demoSecondPassword;
    QString livekitUrl;
    QString livekitApiKey;
    QString livekitApiSecret;

    bool voiceConfigured() const
    {
        return !livekitUrl.isEmpty() && !livekitApiKey.isEmpty() && !livekitApiSecret.isEmpty();
    }
};

// Parses the command line (and the LIVEKIT_* environment variables as
// fallbacks). Returns the error text on failure.
std::optional<QString> parseArguments(const QStringList &args, ServerConfig &config);
QString usageText();

} // namespace corvalen::server
