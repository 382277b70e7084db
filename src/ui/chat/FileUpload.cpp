/*
 * Turns a local file into an upload: prepare checks the size before reading, reads at most one
 * byte past the limit, takes a MIME type from the extension and re-encodes decodable images as
 * PNG. failureText turns a server error into a message and, on a 413 with a stated limit, replaces
 * the caller's limit.
 */
#include "ui/chat/FileUpload.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace FileUpload {

QString mimeFor(const QString &filename)
{
    // Only the extension is used, not the contents; a name with no match falls back to
    // application/octet-stream.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(filename, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return u"application/octet-stream"_s;
    return type.name();
}

// Images come back as PNG named after their stem, so "photo.jpeg" becomes "photo.png"; non-images,
// undecodable data or a failed save return the input unchanged.
Prepared reencoded(Prepared file)
{
    if (!file.mime.startsWith(QLatin1String("image/")))
        return file;
    const QImage image = QImage::fromData(file.data);
    if (image.isNull())
        return file;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return file;
    const QString stem = QFileInfo(file.filename).completeBaseName();
    return Prepared{png, (stem.isEmpty() ? file.filename : stem) + u".png"_s, u"image/png"_s};
}

Outcome prepare(const QString &path, qint64 limit)
{
    const QFileInfo info(path);
    const QString filename = info.fileName();
    // Measured, not read: a huge file never reaches memory.
    if (info.exists() && info.size() > limit) {
        return Outcome{std::nullopt, u"“%1” is too large to upload (%2; the limit is %3)."_s.arg(
                                         filename, QLocale().formattedDataSize(info.size()),
                                         QLocale().formattedDataSize(limit))};
    }
    QFile file(path);
    // A file that cannot be opened gives an Outcome with no file and no error, which upload passes
    // over silently.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The size was checked above; a file that grew since is cut at the limit + 1
    // byte and refused.
    const QByteArray data = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError)
        return {};
    if (data.size() > limit)
        return Outcome{std::nullopt, u"“%1” is too large to upload."_s.arg(filename)};
    return Outcome{reencoded(Prepared{data, filename, mimeFor(filename)}), QString()};
}

QString failureText(const APIError &error, const QString &filename, qint64 &limit)
{
    // Statuses other than 413 pass the server's message through.
    if (error.status != 413)
        return error.message;
    if (!error.limitBytes)
        return u"“%1” is too large for the server."_s.arg(filename);
    // The caller's limit is written through the reference.
    limit = *error.limitBytes;
    return u"“%1” is too large to upload (the limit is %2)."_s.arg(
        filename, QLocale().formattedDataSize(limit));
}

} // namespace FileUpload
