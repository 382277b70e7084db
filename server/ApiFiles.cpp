// Uploads and the file addresses.
#include "server/CorvalenServer.h"

#include "server/Crypto.h"
#include "server/Multipart.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace corvalen::server {

namespace {
// Ids are the hex we generate ourselves: nothing else reaches the file system.
bool isFileId(const QString &id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(id).hasMatch();
}

QString cleanFilename(const QString &name)
{
    QString base = QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    base.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\"]")));
    base = base.trimmed().left(200);
    return base.isEmpty() ? QStringLiteral("file") : base;
}

QString cleanType(const QString &type)
{
    static const QRegularExpression re(QStringLiteral(
        "^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}$"));
    const QString t = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return re.match(t).hasMatch() ? t : QStringLiteral("application/octet-stream");
}
} // namespace

std::optional<Response> CorvalenServer::storeUpload(const Request &request, const QString &field,
                                                    QJsonObject &file)
{
    const auto parts = parseMultipart(request.header("content-type"), request.body);
    if (!parts)
        return Response::error(400, QStringLiteral("Expected a multipart/form-data body"));
    const MultipartPart *found = nullptr;
    for (const auto &part : *parts) {
        if (part.name == field) {
            found = &part;
            break;
        }
    }
    if (!found)
        return Response::error(400, QStringLiteral("The form field \"%1\" is missing").arg(field));
    if (found->data.size() > m_config.maxUploadBytes)
        return Response::error(
            413, QStringLiteral("The file is larger than %1 bytes").arg(m_config.maxUploadBytes));
    const QString id = crypto::newId();
    QSaveFile out(filesDir() + QLatin1Char('/') + id);
    if (!out.open(QIODevice::WriteOnly) || out.write(found->data) != found->data.size() ||
        !out.commit())
        return Response::error(500, QStringLiteral("Could not store the file"));
    const QString filename = cleanFilename(found->filename);
    const QString type = cleanType(found->contentType);
    if (!m_db.run(QStringLiteral("INSERT INTO files (id, owner_id, filename, content_type, "
                                 "size_bytes, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                  {id, request.userId, filename, type, found->data.size(), nowText()})) {
        QFile::remove(filesDir() + QLatin1Char('/') + id);
        return Response::error(500, QStringLiteral("Could not store the file"));
    }
    file = QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("content_type"), type},
                       {QStringLiteral("size_bytes"), static_cast<qint64>(found->data.size())}};
    return std::nullopt;
}

Response CorvalenServer::serveFile(const QString &id, bool imagesOnly)
{
    if (!isFileId(id))
        return Response::error(404, QStringLiteral("File not found"));
    auto q =
        m_db.exec(QStringLiteral("SELECT filename, content_type FROM files WHERE id = ?"), {id});
    if (!q || !q->next())
        return Response::error(404, QStringLiteral("File not found"));
    const QString type = q->value(1).toString();
    if (imagesOnly && !type.startsWith(QLatin1String("image/")))
        return Response::error(404, QStringLiteral("File not found"));
    QFile file(filesDir() + QLatin1Char('/') + id);
    if (!file.open(QIODevice::ReadOnly))
        return Response::error(404, QStringLiteral("File not found"));
    Response r;
    r.body = file.readAll();
    r.contentType = type.toUtf8();
    r.headers.append(qMakePair(QByteArray("X-Content-Type-Options"), QByteArray("nosniff")));
    const QByteArray name = QUrl::toPercentEncoding(q->value(0).toString());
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

    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/media/upload"), A::Authenticated,
                 [this](Request &r) {
                     QJsonObject file;
                     if (auto refused = storeUpload(r, QStringLiteral("file"), file))
                         return *refused;
                     file.insert(QStringLiteral("url"),
                                 QStringLiteral("/files/") +
                                     file.value(QStringLiteral("id")).toString());
                     file.remove(QStringLiteral("id"));
                     return Response::json(file, 201);
                 });

    m_router.add(QStringLiteral("POST"), QStringLiteral("/api/v1/users/me/avatar"),
                 A::Authenticated, [this](Request &r) {
                     QJsonObject file;
                     if (auto refused = storeUpload(r, QStringLiteral("avatar"), file))
                         return *refused;
                     if (!file.value(QStringLiteral("content_type"))
                              .toString()
                              .startsWith(QLatin1String("image/")))
                         return Response::error(400, QStringLiteral("An avatar must be an image"));
                     // Avatars are shown without a token, so they live under their own path.
                     const QString url =
                         QStringLiteral("/avatars/") + file.value(QStringLiteral("id")).toString();
                     m_db.run(QStringLiteral("UPDATE users SET avatar_url = ? WHERE id = ?"),
                              {url, r.userId});
                     return Response::json(QJsonObject{{QStringLiteral("avatar_url"), url}});
                 });

    m_router.add(QStringLiteral("GET"), QStringLiteral("/files/{}"), A::Authenticated,
                 [this](Request &r) { return serveFile(r.param(0), false); });
    m_router.add(QStringLiteral("GET"), QStringLiteral("/avatars/{}"), A::Public,
                 [this](Request &r) { return serveFile(r.param(0), true); });
}

} // namespace corvalen::server
