/*
 * Both helpers percent-encode the value's UTF-8 bytes through QUrl and return the result as
 * Latin-1 text, which suffices because every output character is ASCII.
 */
#include "state/UrlEncoding.h"

#include <QUrl>

namespace UrlEncoding {

QString queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!$'()*,/:;=?@")));
}

QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace UrlEncoding
