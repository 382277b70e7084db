#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace corvalen::server::crypto {

// Salted PBKDF2-HMAC-SHA256, stored as "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>".
QString hashPassword(const QString &password, int iterations = 200000);
bool verifyPassword(const QString &password, const QString &stored);

// URL-safe random text with `bytes` bytes of entropy from the system source.
QString randomToken(int bytes = 32);
// Hex SHA-256, used to store tokens so that a copied database grants nothing.
QString sha256Hex(const QString &text);
// A fresh identifier (128 random bits, hex).
QString newId();

// A JSON Web Token signed with HMAC-SHA256.
QString signJwtHs256(const QJsonObject &claims, const QByteArray &secret);

} // namespace corvalen::server::crypto
