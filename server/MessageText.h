#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace corvalen::server {

// Plain text of a message body (tags removed, entities decoded), for search.
QString htmlToPlain(const QString &html);

// The optional "nonce" a client sends with a new message: absent (empty
// result), or 1 to 64 ASCII letters, digits, '-' and '_'. nullopt: invalid.
std::optional<QString> messageNonce(const QJsonObject &data);

} // namespace corvalen::server
