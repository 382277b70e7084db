#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace corvalen::server {

struct MultipartPart {
    QString name;
    QString filename;
    QString contentType;
    QByteArray data;
};

// Parses a multipart/form-data body; nullopt when the body or the boundary is malformed.
std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentTypeHeader,
                                                   const QByteArray &body);

} // namespace corvalen::server
