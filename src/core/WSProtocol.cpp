/*
 * Builds the realtime socket address and handles the JSON envelopes sent in both directions.
 * address takes the server text apart and rebuilds it with a ws or wss scheme and a
 * percent-encoded query. parse and encode use the same keys, "type" and "d".
 */
#include "core/WSProtocol.h"

#include <QJsonDocument>

namespace WSProtocol {

namespace {

// Query values are percent-encoded except for characters that are harmless
// inside one value; "&", "=", "+" and "#" are always encoded so that a token
// can never add or split query items.
QByteArray queryValue(const QString &value)
{
    // Characters in this list stay as they are and the rest are percent-encoded. For example, the
    // token "a+b=c" becomes "a%2Bb%3Dc".
    return QUrl::toPercentEncoding(value, QByteArrayLiteral("!$'()*,/:;?@"));
}

} // namespace

std::optional<QUrl> address(const QString &serverText, const QString &token, const QString &version,
                            const QString &platform)
{
    const QUrl server(serverText.trimmed(), QUrl::StrictMode);
    // A text with no scheme, such as "example.com", parses as a path with an empty host, so it is
    // rejected.
    if (!server.isValid() || server.host().isEmpty())
        return std::nullopt;
    QUrl url;
    // Every scheme other than https, including http, maps to ws.
    url.setScheme(server.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                            : QStringLiteral("ws"));
    url.setHost(server.host());
    // port() is -1 when the text has none, and setting -1 leaves the port unset, so the scheme's
    // default port applies.
    url.setPort(server.port());
    // The path is simply joined: "/api" gives "/api/ws", and "/api/" gives "/api//ws".
    url.setPath(server.path() + QStringLiteral("/ws"));
    const QByteArray query =
        "token=" + queryValue(token) + "&v=" + queryValue(version) + "&os=" + queryValue(platform);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<Envelope> parse(const QByteArray &frame)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString())
        return std::nullopt;
    // A missing or non-object "d" becomes an empty object through toObject.
    return Envelope{type.toString(), object.value(QLatin1String("d")).toObject()};
}

QByteArray encode(const QString &type, const QJsonObject &data)
{
    QJsonObject envelope;
    envelope.insert(QLatin1String("type"), type);
    envelope.insert(QLatin1String("d"), data);
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

} // namespace WSProtocol
