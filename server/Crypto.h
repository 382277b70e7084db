#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace corvalen::server::crypto {

// Argon2id (libsodium's encoded form, "$argon2id$v=19$m=…,t=…,p=1$…") for every
// new password hash. Slow by design: call it off the main thread.
QString hashPassword(const QString &password);
// The earlier format, "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>": still
// verified for stored accounts, written only by tools and tests.
QString hashPasswordPbkdf2(const QString &password, int iterations = 200000);
// Verifies either format; a malformed stored text never matches.
bool verifyPassword(const QString &password, const QString &stored);
// True for a stored hash that is not Argon2id with the current cost.
bool needsRehash(const QString &stored);
// Costs as much as verifying a real stored hash, and never matches: answers
// for unknown accounts take as long as for known ones.
void verifyAgainstDummy(const QString &password);

// URL-safe random text with `bytes` bytes of entropy from the system source.
QString randomToken(int bytes = 32);
// Hex SHA-256, used to store tokens so that a copied database grants nothing.
QString sha256Hex(const QString &text);
// A fresh identifier (128 random bits, hex).
QString newId();
// Uniform in [0, upperBound).
quint32 randomBelow(quint32 upperBound);

// A JSON Web Token signed with HMAC-SHA256.
QString signJwtHs256(const QJsonObject &claims, const QByteArray &secret);

} // namespace corvalen::server::crypto
