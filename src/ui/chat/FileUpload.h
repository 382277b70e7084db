#pragma once

#include "core/APIError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Turning a chosen file into what the upload sends: its bytes, name and
// MIME type, pictures re-encoded as PNG. A file over the size limit is
// refused before a byte of it is read.
namespace FileUpload {

// Used while the server states no limit of its own.
inline constexpr qint64 kDefaultLimit = 100LL * 1024 * 1024;

struct Prepared {
    QByteArray data;
    QString filename;
    QString mime;
};

struct Outcome {
    std::optional<Prepared> file;
    // Text for the user when the file was refused; empty when a file could
    // not be read (ignored silently) or was read.
    QString error;
};

// The registered type for a file name's extension, or "application/octet-stream".
QString mimeFor(const QString &filename);

// Pictures become PNG named "<stem>.png"; anything that does not decode stays as read.
Prepared reencoded(Prepared file);

Outcome prepare(const QString &path, qint64 limit = kDefaultLimit);

// What the user reads when the server refused an upload. A refusal for size
// that names the server's limit sets `limit` to it, so that the next file over
// it is refused before it is sent.
QString failureText(const APIError &error, const QString &filename, qint64 &limit);

} // namespace FileUpload
