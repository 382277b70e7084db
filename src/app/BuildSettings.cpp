/*
 * Wraps build-time macros; the feed URL is parsed once, in strict mode.
 */
#include "app/BuildSettings.h"

namespace BuildSettings {

QString defaultServer()
{
    return QStringLiteral(CORVALEN_DEFAULT_SERVER);
}

QUrl feedURL()
{
    static const QUrl url(QStringLiteral(CORVALEN_FEED_URL), QUrl::StrictMode);
    return url;
}

} // namespace BuildSettings
