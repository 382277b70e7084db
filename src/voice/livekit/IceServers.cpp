#include "voice/livekit/IceServers.h"

#include <QUrl>

#include <optional>

namespace {

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// "turn:host:port?transport=udp" (RFC 7065) → scheme, host:port and query.
struct ParsedUri {
    QString scheme;
    QString hostPort;
    QString query;
};

std::optional<ParsedUri> parseIceUri(const QString &uri)
{
    const qsizetype colon = uri.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    ParsedUri out;
    out.scheme = uri.left(colon).toLower();
    QString rest = uri.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    out.hostPort = question < 0 ? rest : rest.left(question);
    out.query = question < 0 ? QString() : rest.mid(question + 1);
    if (out.hostPort.isEmpty() || out.hostPort.contains(QLatin1Char('@')) ||
        out.hostPort.contains(QLatin1Char('/')))
        return std::nullopt;
    return out;
}

QString encoded(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

} // namespace

IceServerConfig
iceServerConfig(const google::protobuf::RepeatedPtrField<livekit::ICEServer> &servers,
                bool forceRelay)
{
    IceServerConfig config;
    config.relayOnly = forceRelay;
    for (const livekit::ICEServer &server : servers) {
        const QString user = fromStd(server.username());
        const QString credential = fromStd(server.credential());
        for (const std::string &url : server.urls()) {
            const auto uri = parseIceUri(fromStd(url));
            if (!uri)
                continue;
            if (uri->scheme == QLatin1String("stun") || uri->scheme == QLatin1String("stuns")) {
                // webrtcbin takes one STUN server; the first is as good as any.
                if (config.stunServer.isEmpty() && uri->scheme == QLatin1String("stun"))
                    config.stunServer = QStringLiteral("stun://") + uri->hostPort;
                continue;
            }
            if (uri->scheme != QLatin1String("turn") && uri->scheme != QLatin1String("turns"))
                continue;
            if (user.isEmpty() || credential.isEmpty())
                continue; // a TURN server without credentials cannot be used
            // TURN over TLS runs on TCP; plain TURN defaults to UDP.
            QString transport = uri->scheme == QLatin1String("turns") ? QStringLiteral("tcp")
                                                                      : QStringLiteral("udp");
            for (const QString &item : uri->query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
                if (item.startsWith(QLatin1String("transport="), Qt::CaseInsensitive))
                    transport = item.mid(10).toLower();
            }
            if (transport != QLatin1String("udp") && transport != QLatin1String("tcp"))
                continue;
            config.turnServers.append(QStringLiteral("%1://%2:%3@%4?transport=%5")
                                          .arg(uri->scheme, encoded(user), encoded(credential),
                                               uri->hostPort, transport));
        }
    }
    return config;
}
