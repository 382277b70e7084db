/*
 * Splits a multipart/form-data body into parts, each with its name, filename, content type and raw
 * bytes. The boundary comes from the Content-Type header. The body is then walked delimiter by
 * delimiter. Each part's header block is read up to its blank line, and its data up to the CRLF
 * before the next delimiter. Any deviation returns nullopt rather than a partial list.
 */
#include "server/Multipart.h"

#include <QRegularExpression>

namespace corvalen::server {

namespace {
QString dispositionParam(const QByteArray &header, const char *key)
{
    // Matches key="quoted" or key=bare at the start or after a ';', so "name" never matches inside
    // "filename"; quoted values are kept as they are, bare ones are trimmed.
    const QRegularExpression re(
        QStringLiteral("(?:^|;)\\s*%1=(?:\"([^\"]*)\"|([^;]*))").arg(QLatin1String(key)),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromUtf8(header));
    if (!m.hasMatch())
        return {};
    return m.captured(1).isNull() ? m.captured(2).trimmed() : m.captured(1);
}
} // namespace

std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentTypeHeader,
                                                   const QByteArray &body)
{
    if (!contentTypeHeader.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    QByteArray boundary;
    for (const QByteArray &piece : contentTypeHeader.split(';')) {
        const QByteArray p = piece.trimmed();
        if (p.toLower().startsWith("boundary=")) {
            boundary = p.mid(9);
            // Quotes are removed only when both are present, e.g. boundary="abc" gives abc.
            if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
                boundary = boundary.mid(1, boundary.size() - 2);
        }
    }
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    // Any preamble bytes before the first delimiter are skipped.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    while (true) {
        pos += delimiter.size();
        // "--" right after a delimiter ends the body and returns the parts gathered so far; any
        // bytes after it are ignored.
        if (body.mid(pos, 2) == "--")
            return parts; // closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        MultipartPart part;
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            // Lines without a colon and headers other than the two below are ignored.
            if (colon < 0)
                continue;
            const QByteArray key = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                part.name = dispositionParam(value, "name");
                part.filename = dispositionParam(value, "filename");
            } else if (key == "content-type") {
                part.contentType = QString::fromUtf8(value);
            }
        }
        const qsizetype dataStart = headerEnd + 4;
        // The data ends at the CRLF before the next delimiter, and that CRLF is not part of the
        // data; pos is set past it so the next turn starts at the delimiter.
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, next - dataStart);
        parts.append(part);
        pos = next + 2;
    }
}

} // namespace corvalen::server
