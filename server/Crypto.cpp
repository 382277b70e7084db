/*
 * Wraps libsodium and Qt's hashing classes for password storage, random tokens and identifiers,
 * and HS256 token signing. New password hashes are always Argon2id; verifyPassword picks the check
 * from the stored text's prefix, sending anything not starting with "$argon2id$" to the PBKDF2
 * parser, and needsRehash is true for every PBKDF2 text. The functions that draw randomness or
 * call the pwhash routines run ensureSodium first, so libsodium is initialised on first use.
 */
#include "server/Crypto.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QStringList>

#include <sodium.h>

#include <cstdlib>

namespace corvalen::server::crypto {

namespace {
// OWASP's recommended Argon2id cost: 19 MiB, two passes, one lane. Kept small
// on purpose: the server bounds how many hashes run at once, so memory stays
// bounded (2 × 19 MiB) however many sign-ins arrive.
constexpr unsigned long long kOpsLimit = 2;
constexpr size_t kMemLimit = 19ULL * 1024 * 1024;

// The static local's initialiser runs exactly once, on the first call, even when several threads
// call at once; later calls only read the flag.
void ensureSodium()
{
    // sodium_init is thread-safe and idempotent; a failure leaves no safe
    // source of randomness, so the server must not go on.
    static const bool ready = [] {
        if (sodium_init() < 0)
            std::abort();
        return true;
    }();
    (void)ready;
}

QByteArray randomBytes(int count)
{
    ensureSodium();
    // No zero fill is needed because randombytes_buf overwrites all `count` bytes.
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), static_cast<size_t>(out.size()));
    return out;
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    // Only equal-length inputs reach the constant-time comparison; the length itself is not
    // hidden.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

QByteArray derivePbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    // A 32-byte key, the SHA-256 output size, which is the length hashPasswordPbkdf2 stores.
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, 32);
}

bool verifyPbkdf2(const QString &password, const QString &stored)
{
    // "pbkdf2-sha256$200000$<salt>$<hash>" splits into exactly four parts; Base64 never contains
    // '$', so an extra one changes the count and is refused.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound keeps a forged stored text from costing minutes.
    if (!ok || iterations <= 0 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    // An empty or short hash part decodes to fewer than 32 bytes and so fails the length check
    // below.
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    return constantTimeEqual(derivePbkdf2(password, salt, iterations), expected);
}

bool isArgon2id(const QString &stored)
{
    return stored.startsWith(QLatin1String("$argon2id$"));
}
} // namespace

QString hashPassword(const QString &password)
{
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    // Sized for the longest encoded string libsodium writes, terminating NUL included.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          kOpsLimit, kMemLimit) != 0)
        return {}; // out of memory: the caller refuses the request
    return QString::fromLatin1(out);
}

QString hashPasswordPbkdf2(const QString &password, int iterations)
{
    const QByteArray salt = randomBytes(16);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derivePbkdf2(password, salt, iterations).toBase64()));
}

bool verifyPassword(const QString &password, const QString &stored)
{
    if (isArgon2id(stored)) {
        ensureSodium();
        const QByteArray encoded = stored.toLatin1();
        // A stored text that could not fit with its NUL in that buffer is refused before libsodium
        // reads it.
        if (encoded.size() >= crypto_pwhash_STRBYTES)
            return false;
        const QByteArray utf8 = password.toUtf8();
        return crypto_pwhash_str_verify(encoded.constData(), utf8.constData(),
                                        static_cast<unsigned long long>(utf8.size())) == 0;
    }
    // Any other text, the empty one included, fails unless it has the four-part PBKDF2 form.
    return verifyPbkdf2(password, stored);
}

bool needsRehash(const QString &stored)
{
    if (!isArgon2id(stored))
        return true;
    ensureSodium();
    // Nonzero both when the encoded cost differs from kOpsLimit and kMemLimit and when the text is
    // not valid.
    return crypto_pwhash_str_needs_rehash(stored.toLatin1().constData(), kOpsLimit, kMemLimit) != 0;
}

void verifyAgainstDummy(const QString &password)
{
    // Hashed once, on the first call, at the same cost as real hashes; the verification result is
    // thrown away.
    static const QString dummy = hashPassword(QStringLiteral("no account has this password"));
    verifyPassword(password, dummy);
}

QString randomToken(int bytes)
{
    // The default 32 bytes become 43 characters: 256 bits over 6 bits per character, rounded up,
    // with no padding.
    return QString::fromLatin1(randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding |
                                                           QByteArray::OmitTrailingEquals));
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString newId()
{
    // 16 bytes give 32 lowercase hex characters.
    return QString::fromLatin1(randomBytes(16).toHex());
}

quint32 randomBelow(quint32 upperBound)
{
    ensureSodium();
    // randombytes_uniform avoids the bias a plain modulo would add.
    return randombytes_uniform(upperBound);
}

QString signJwtHs256(const QJsonObject &claims, const QByteArray &secret)
{
    const auto enc = [](const QByteArray &b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The header is a fixed literal; both parts use unpadded Base64url, as the token format
    // requires.
    const QByteArray header = enc(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = enc(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signingInput = header + '.' + payload;
    // The MAC covers exactly the "header.payload" bytes that precede the signature.
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + enc(signature));
}

} // namespace corvalen::server::crypto
