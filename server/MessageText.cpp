#include "server/MessageText.h"

#include <QRegularExpression>

namespace corvalen::server {

QString htmlToPlain(const QString &html)
{
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</p>|</li>"));
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString text = html;
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.trimmed();
}

} // namespace corvalen::server
