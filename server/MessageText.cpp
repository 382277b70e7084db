/*
 * Two helpers for message payloads. One derives plain text from an HTML message body, and the
 * other validates the nonce a client may send with a new message.
 */
#include "server/MessageText.h"

#include <QRegularExpression>

namespace corvalen::server {

QString htmlToPlain(const QString &html)
{
    static const QRegularExpression breaks(QStringLiteral("<br\\s*/?>|</p>|</li>"));
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    QString text = html;
    // Line-ending tags become newlines before the other tags are stripped, so "a<br>b" gives
    // "a\nb" rather than "ab".
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // &amp; is decoded last, so "&amp;lt;" becomes "&lt;" and not "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text.trimmed();
}

std::optional<QString> messageNonce(const QJsonObject &data)
{
    const QJsonValue value = data.value(QStringLiteral("nonce"));
    // Absent and null both give an empty string, meaning no nonce; only a value that is present
    // but bad gives nullopt.
    if (value.isUndefined() || value.isNull())
        return QString();
    const QString nonce = value.toString();
    // toString yields an empty string for a non-string value, so such a value fails this test as
    // well.
    if (!value.isString() || nonce.isEmpty() || nonce.size() > 64)
        return std::nullopt;
    for (const QChar c : nonce) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!plain)
            return std::nullopt;
    }
    return nonce;
}

} // namespace corvalen::server
