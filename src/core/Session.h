#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The signed-in user's persisted record. Stored as JSON whose keys are exactly
// these field names (no key conversion; absent optionals are left out).
struct Session {
    QString serverURL; // as the user typed it
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString username;
    QString role;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    QString manualStatus = QStringLiteral("online");
    std::optional<QString> expiresAt; // ISO-8601

    QByteArray toJson() const;
    // Absent when the bytes are not JSON or a required field is missing.
    static std::optional<Session> fromJson(const QByteArray &bytes);

    friend bool operator==(const Session &, const Session &) = default;
};
