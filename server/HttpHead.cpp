/*
 * Turns the bytes of one request head into an HttpHead, or into a status and message saying why it
 * is refused. findHeadEnd finds the blank line, so the caller can cut the head off the buffer
 * before reading any body. parseHttpHead then checks the request line and merges the header lines
 * under lower-case names. From those headers it derives the body length and the keep-alive,
 * 100-continue and upgrade flags. Any malformed piece ends parsing at once with a refusal, and no
 * partial head is returned.
 */
#include "server/HttpHead.h"

#include <QUrl>

namespace corvalen::server {

namespace {
// Letters, digits and the punctuation allowed in HTTP tokens; an empty method or header name is
// never a token.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

// Tab is allowed, but any other byte below 0x20 and DEL count as control, so a stray CR in the
// middle of a value is caught here.
bool hasControl(const QByteArray &text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return true;
    }
    return false;
}

HttpHeadResult refuse(int status, const QString &error)
{
    HttpHeadResult r;
    r.status = status;
    r.error = error;
    return r;
}

// Matches one comma-separated item, trimmed and ignoring case: "keep-alive, Upgrade" has
// "upgrade".
bool listHas(const QByteArray &value, const QByteArray &item)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(item, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

qsizetype findHeadEnd(const QByteArray &data)
{
    const qsizetype at = data.indexOf("\r\n\r\n");
    // The offset includes the four terminator bytes, so data.left(result) is the whole head and
    // the body starts at that offset.
    return at < 0 ? -1 : at + 4;
}

HttpHeadResult parseHttpHead(const QByteArray &head)
{
    // Splitting on LF and chopping one trailing CR accepts bare-LF lines as well as CRLF ones.
    QList<QByteArray> lines = head.split('\n');
    for (auto &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    // Exactly three space-separated parts are needed, so a double space or a missing version
    // changes the count and is refused; methods over 16 bytes are refused too.
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[0].size() > 16)
        return refuse(400, QStringLiteral("Malformed request line"));
    const QByteArray &target = requestLine[1];
    const QByteArray &version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refuse(505, QStringLiteral("Only HTTP/1.1 is supported"));
    if (!target.startsWith('/') || hasControl(target) || target.contains(' '))
        return refuse(400, QStringLiteral("Malformed request target"));

    HttpHead h;
    h.method = QString::fromLatin1(requestLine[0]);
    const qsizetype question = target.indexOf('?');
    h.path = QString::fromLatin1(question < 0 ? target : target.left(question));
    // Everything after the first '?' goes to QUrlQuery; a target of "/a?" gives an empty query.
    if (question >= 0)
        h.query = QUrlQuery(QString::fromLatin1(target.mid(question + 1)));

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        // The trailing blank lines left by the split are skipped here.
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // colon <= 0 refuses a line with no colon or an empty name; a space before the colon fails
        // the token check.
        if (colon <= 0 || !isToken(line.left(colon)))
            return refuse(400, QStringLiteral("Malformed header line"));
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (hasControl(value))
            return refuse(400, QStringLiteral("Malformed header value"));
        // A repeated Content-Length with the same value is kept once; different values would leave
        // the body length ambiguous, so they are refused.
        if (name == "content-length" && h.headers.contains(name) && h.headers.value(name) != value)
            return refuse(400, QStringLiteral("Conflicting Content-Length headers"));
        // Other repeats are joined into one list, e.g. Connection lines "keep-alive" and "Upgrade"
        // become "keep-alive, Upgrade".
        if (h.headers.contains(name) && name != "content-length")
            h.headers[name] += ", " + value;
        else
            h.headers.insert(name, value);
    }

    // No transfer coding is read; requiring Content-Length lets the body size be checked from the
    // head alone.
    if (h.headers.contains("transfer-encoding"))
        return refuse(411, QStringLiteral("Send the body with a Content-Length"));
    if (h.headers.contains("content-length")) {
        bool ok = false;
        const QByteArray text = h.headers.value("content-length");
        h.contentLength = text.toLongLong(&ok);
        // A sign, a negative value or an overflow (which leaves ok false) is refused, so "+5" or
        // "-1" never reaches the body reader.
        if (!ok || h.contentLength < 0 || text.startsWith('+'))
            return refuse(400, QStringLiteral("Malformed Content-Length"));
    }
    const QByteArray connection = h.headers.value("connection");
    // HTTP/1.1 stays open unless "close" is listed; HTTP/1.0 closes unless "keep-alive" is listed.
    h.keepAlive =
        version == "HTTP/1.1" ? !listHas(connection, "close") : listHas(connection, "keep-alive");
    h.expectContinue = h.headers.value("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    // Both are needed: Connection must list "upgrade" and Upgrade must be "websocket".
    h.upgradeWebSocket = listHas(connection, "upgrade") &&
                         h.headers.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    HttpHeadResult r;
    r.head = std::move(h);
    return r;
}

} // namespace corvalen::server
