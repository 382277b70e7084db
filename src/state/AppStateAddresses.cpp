// Addresses of the signed-in server's avatars and files, and the header
// that downloads a file of its own.

#include "state/AppState.h"

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return 443;
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
        return 80;
    return -1;
}

} // namespace

std::optional<QUrl> AppState::avatarURL(const std::optional<QString> &path) const
{
    if (!path || path->isEmpty())
        return std::nullopt;
    QUrl url;
    if (path->startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        path->startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        url = QUrl(*path, QUrl::StrictMode);
    } else {
        const auto s = session();
        url = QUrl((s ? s->serverURL : QString()) + *path, QUrl::StrictMode);
    }
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> AppState::fileURL(const std::optional<QString> &path) const
{
    // The address alone: the token goes in a header (fileAuthorization), so
    // an address handed to another program or kept in a cache carries none.
    return avatarURL(path);
}

QByteArray AppState::fileAuthorization(const QUrl &url) const
{
    const auto s = session();
    if (!s || s->accessToken.isEmpty() || !url.isValid() ||
        !url.path().contains(QLatin1String("/files/")))
        return {};
    // Only the signed-in server's own origin, compared exactly: never an
    // address a sender wrote that points elsewhere.
    const QUrl server(s->serverURL);
    if (url.scheme().compare(server.scheme(), Qt::CaseInsensitive) != 0 ||
        url.host().compare(server.host(), Qt::CaseInsensitive) != 0 ||
        url.port(defaultPort(url.scheme())) != server.port(defaultPort(server.scheme())) ||
        !url.userInfo().isEmpty())
        return {};
    return "Bearer " + s->accessToken.toUtf8();
}
