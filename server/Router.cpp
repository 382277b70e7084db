/*
 * Matches a method and path against routes in the order they were added, splitting both on '/' and
 * comparing segment by segment, with "{}" capturing one non-empty segment.
 */
#include "server/Router.h"

#include <QUrl>

namespace corvalen::server {

void Router::add(const QString &method, const QString &pattern, Access access, Handler handler)
{
    m_routes.push_back({method, pattern.split(QLatin1Char('/')), access, std::move(handler)});
}

Router::Match Router::match(const QString &method, const QString &path, QStringList &params) const
{
    const QStringList segments = path.split(QLatin1Char('/'));
    Match result;
    for (const auto &route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        QStringList captured;
        bool ok = true;
        for (qsizetype i = 0; i < segments.size() && ok; ++i) {
            // A captured segment is percent-decoded, e.g. "a%20b" becomes "a b".
            if (route.segments[i] == QLatin1String("{}")) {
                if (segments[i].isEmpty())
                    ok = false;
                else
                    captured << QUrl::fromPercentEncoding(segments[i].toUtf8());
            } else if (route.segments[i] != segments[i]) {
                ok = false;
            }
        }
        if (!ok)
            continue;
        // A path match under another method only sets pathKnown and the search goes on. The first
        // route matching both wins, and params is written only then.
        if (route.method != method) {
            result.pathKnown = true;
            continue;
        }
        params = captured;
        result.handler = &route.handler;
        result.access = route.access;
        return result;
    }
    return result;
}

} // namespace corvalen::server
