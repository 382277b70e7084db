// Uploads and the file addresses.
#include "server/CorvalenServer.h"

#include "server/Crypto.h"
#include "server/Multipart.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

namespace corvalen::server {

namespace {
// Ids are the hex we generate ourselves: nothing else reaches the file system.
bool isFileId(const QString &id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(id).hasMatch();
}

// Reduces a client filename to its last path component, with backslashes counted as separators, so
// "C:\docs\a.txt" becomes "a.txt"; control characters and double quotes are removed, the rest
// trimmed and cut to 200 characters, and an empty result becomes "file".
QString cleanFilename(const QString &name)
{
    QString base = QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    base.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\"]")));
    base = base.trimmed().left(200);
    return base.isEmpty() ? QStringLiteral("file") : base;
}

// The stored type comes from the bytes alone: what a client declares is
// never trusted, so no upload can pass itself off as an image (or as markup
// a browser would run).
QString sniffType(const QByteArray &data)
{
    // The size check before mid keeps short data from matching; at is the offset to compare from.
    const auto starts = [&data](const char *magic, qsizetype size, qsizetype at = 0) {
        return data.size() >= at + size && data.mid(at, size) == QByteArray(magic, size);
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return QStringLiteral("image/png");
    if (starts("\xff\xd8\xff", 3))
        return QStringLiteral("image/jpeg");
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return QStringLiteral("image/gif");
    // WebP needs both marks, the second at offset 8.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return QStringLiteral("image/webp");
    if (starts("%PDF-", 5))
        return QStringLiteral("application/pdf");
    if (starts("PK\x03\x04", 4))
        return QStringLiteral("application/zip");
    // Matched at offset 4, not at the start.
    if (starts("ftyp", 4, 4))
        return QStringLiteral("video/mp4");
    if (starts("OggS", 4))
        return QStringLiteral("audio/ogg");
    if (starts("ID3", 3))
        return QStringLiteral("audio/mpeg");
    // Plain text: valid UTF-8 without control characters other than white space.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Stateless, so the decoder keeps nothing between calls and hasError reports invalid UTF-8 in
    // this buffer alone.
    const QString text = decoder.decode(data);
    // Empty data is never taken as text and falls through to application/octet-stream.
    if (!decoder.hasError() && !data.isEmpty()) {
        bool clean = true;
        for (const QChar c : text) {
            // Only characters below 0x20 are checked, so DEL and every higher code point pass.
            if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r') &&
                c != QLatin1Char('\t')) {
                clean = false;
                break;
            }
        }
        if (clean)
            return QStringLiteral("text/plain");
    }
    return QStringLiteral("application/octet-stream");
}

// The four image types accepted as avatars; serveFile checks the same list on the token-free path.
bool isAvatarType(const QString &type)
{
    return type == QLatin1String("image/png") || type == QLatin1String("image/jpeg") ||
           type == QLatin1String("image/gif") || type == QLatin1String("image/webp");
}
} // namespace

// Returns a response on refusal, or nullopt after filling file with id, filename, content_type and
// size_bytes; the bytes go to disk before the database row is written.
std::optional<Response> CorvalenServer::storeUpload(const Request &request, const QString &field,
                                                    bool asAvatar, QJsonObject &file)
{
    const auto parts = parseMultipart(request.header("content-type"), request.body);
    if (!parts)
        return Response::error(400, QStringLiteral("Expected a multipart/form-data body"));
    const MultipartPart *found = nullptr;
    // The first part with the wanted name is taken and later ones are ignored.
    for (const auto &part : *parts) {
        if (part.name == field) {
            found = &part;
            break;
        }
    }
    if (!found)
        return Response::error(400, QStringLiteral("The form field \"%1\" is missing").arg(field));
    // The limit applies to this part's data, not to the whole request.
    if (found->data.size() > m_config.maxUploadBytes)
        return uploadTooLarge();
    const QString type = sniffType(found->data);
    // Checked before anything is written: a refused upload leaves nothing behind.
    if (asAvatar && !isAvatarType(type))
        return Response::error(400, QStringLiteral("An avatar must be a PNG, JPEG, GIF or WebP "
                                                   "image"));
    const QString id = crypto::newId();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial file under the id.
    QSaveFile out(filesDir() + QLatin1Char('/') + id);
    if (!out.open(QIODevice::WriteOnly) || out.write(found->data) != found->data.size() ||
        !out.commit())
        return Response::error(500, QStringLiteral("Could not store the file"));
    const QString filename = cleanFilename(found->filename);
    if (!m_db.run(QStringLiteral("INSERT INTO files (id, owner_id, filename, content_type, "
                                 "size_bytes, created_at, purpose) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {id, request.userId, filename, type, found->data.size(), nowText(),
                   asAvatar ? QStringLiteral("avatar") : QStringLiteral("media")})) {
        // The row insert failed, so the file already on disk is removed to keep disk and table in
        // step.
        QFile::remove(filesDir() + QLatin1Char('/') + id);
        return Response::error(500, QStringLiteral("Could not store the file"));
    }
    file = QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("content_type"), type},
                       {QStringLiteral("size_bytes"), static_cast<qint64>(found->data.size())}};
    return std::nullopt;
}

// Every refusal is the same 404, so a caller cannot tell a malformed id, an unknown id, a
// non-avatar on the public path and a missing file apart.
Response CorvalenServer::serveFile(const QString &id, bool avatarsOnly)
{
    // The id is checked before it is joined into a path, so no separator or ".." can reach the
    // file system.
    if (!isFileId(id))
        return Response::error(404, QStringLiteral("File not found"));
    auto q = m_db.exec(
        QStringLiteral("SELECT filename, content_type, purpose FROM files WHERE id = ?"), {id});
    if (!q || !q->next())
        return Response::error(404, QStringLiteral("File not found"));
    const QString type = q->value(1).toString();
    // The token-free address serves avatars only, never a file posted in a
    // conversation (nor an SVG or other active content).
    if (avatarsOnly && (q->value(2).toString() != QLatin1String("avatar") || !isAvatarType(type)))
        return Response::error(404, QStringLiteral("File not found"));
    const QString path = filesDir() + QLatin1Char('/') + id;
    // A row whose file is gone from disk is answered with 404.
    if (!QFileInfo::exists(path))
        return Response::error(404, QStringLiteral("File not found"));
    Response r;
    // The body is sent from the file path rather than read into memory here.
    r.bodyFile = path;
    r.contentType = type.toUtf8();
    // Tells browsers to keep to the stored type.
    r.headers.append(qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff")));
    // Percent-encoding lets any stored name fit in the header value.
    const QByteArray name = QUrl::toPercentEncoding(q->value(0).toString());
    // Images are shown inline; every other type is offered as a download.
    r.headers.append(
        qMakePair(QByteArray("Content-Disposition"),
                  (type.startsWith(QLatin1String("image/")) ? QByteArray("inline")
                                                            : QByteArray("attachment")) +
                      "; filename*=UTF-8''" + name));
    return r;
}

void CorvalenServer::addFileRoutes()
{
    using A = Router::Access;

    // Returns the stored file's details with a "/files/<id>" url in place of the id, the form the
    // direct message route accepts as attachment_url.
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/media/upload"), A::Authenticated,
                 [this](Request &r) {
                     QJsonObject file;
                     if (auto refused = storeUpload(r, QStringLiteral("file"), false, file))
                         return *refused;
                     file.insert(QStringLiteral("url"),
                                 QStringLiteral("/files/") +
                                     file.value(QStringLiteral("id")).toString());
                     file.remove(QStringLiteral("id"));
                     return Response::json(file, 201);
                 });

    // Stores an image as an avatar and points the caller's profile at it; only the four avatar
    // types get past storeUpload.
    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/users/me/avatar"),
                 A::Authenticated, [this](Request &r) {
                     QJsonObject file;
                     if (auto refused = storeUpload(r, QStringLiteral("avatar"), true, file))
                         return *refused;
                     // Avatars are shown without a token, so they live under their own path.
                     const QString url =
                         QStringLiteral("/avatars/") + file.value(QStringLiteral("id")).toString();
                     m_db.run(QStringLiteral("UPDATE users SET avatar_url = ? WHERE id = ?"),
                              {url, r.userId});
                     return Response::json(QJsonObject{{QStringLiteral("avatar_url"), url}});
                 });

    // The same store is served on two paths: /files needs a token and serves any file, while
    // /avatars is public and serves avatar rows only.
    m_router.add(QStringLiteral("GET"), QStringLiteral("/files/{}"), A::Authenticated,
                 [this](Request &r) { return serveFile(r.param(0), false); });
    m_router.add(QStringLiteral("GET"), QStringLiteral("/avatars/{}"), A::Public,
                 [this](Request &r) { return serveFile(r.param(0), true); });
}

} // namespace corvalen::server
