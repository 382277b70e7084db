// Signing and password checks against answers worked out apart from this
// code (openssl and Python's hmac and hashlib), so that a fault shared by the
// code and its test cannot hide.
#include "server/Crypto.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace crypto = corvalen::server::crypto;

namespace {

TEST(KnownAnswer, VoiceRoomTokenIsTheExpectedHs256Token)
{
    // The claims of a voice-room token; the signature of header.claims under
    // "secret1" came from `openssl dgst -sha256 -hmac secret1 -binary`.
    const QJsonObject claims{
        {"iss", "key1"},     {"sub", "u1"},
        {"name", "ann"},     {"nbf", 1767222000},
        {"exp", 1767225600}, {"video", QJsonObject{{"room", "room-1"}, {"roomJoin", true}}}};
    EXPECT_EQ(crypto::signJwtHs256(claims, "secret1"),
              QStringLiteral(
                  "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
                  "eyJleHAiOjE3NjcyMjU2MDAsImlzcyI6ImtleTEiLCJuYW1lIjoiYW5uIiwibmJmIjoxNzY3MjIyMDAw"
                  "LCJzdWIiOiJ1MSIsInZpZGVvIjp7InJvb20iOiJyb29tLTEiLCJyb29tSm9pbiI6dHJ1ZX19."
                  "sGW9pa2o5_y46YhocMwqxudhbrvS-uZRc-UtjV-0SCk"));
}

TEST(KnownAnswer, StoredPbkdf2HashVerifies)
{
    // hashlib.pbkdf2_hmac("sha256", b"correct horse", bytes(range(16)), 1000, 32)
    const QString stored = QStringLiteral("pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$"
                                          "yRTMTwbMbo9G0VfjobWqerzuuxe7BETNTErBbKKumGQ=");
    EXPECT_TRUE(crypto::verifyPassword(QStringLiteral("correct horse"), stored));
    EXPECT_FALSE(crypto::verifyPassword(QStringLiteral("correct horsE"), stored));
    EXPECT_FALSE(crypto::verifyPassword(
        QStringLiteral("correct horse"),
        QString(stored).replace(QStringLiteral("$1000$"), QStringLiteral("$1001$"))));
}

} // namespace
