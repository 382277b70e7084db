/*
 * Turns a Session into compact JSON and back. toJson writes each field under its own name and
 * leaves out absent optionals. fromJson parses the bytes, reads every field, and returns nothing
 * if any required field is not a string.
 */
#include "core/Session.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray Session::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("serverURL"), serverURL);
    o.insert(QLatin1String("accessToken"), accessToken);
    o.insert(QLatin1String("refreshToken"), refreshToken);
    o.insert(QLatin1String("userId"), userId);
    o.insert(QLatin1String("username"), username);
    o.insert(QLatin1String("role"), role);
    // An absent optional writes no key at all, and fromJson reads a missing key back as absent.
    if (displayName)
        o.insert(QLatin1String("displayName"), *displayName);
    if (avatarUrl)
        o.insert(QLatin1String("avatarUrl"), *avatarUrl);
    o.insert(QLatin1String("manualStatus"), manualStatus);
    if (expiresAt)
        o.insert(QLatin1String("expiresAt"), *expiresAt);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Session> Session::fromJson(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();

    // Every field is still read after one fails; the record is rejected only once all fields have
    // been checked.
    bool complete = true;
    auto required = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key reads as undefined and a number is not a string, so both fail here.
        if (!v.isString())
            complete = false;
        return v.toString();
    };
    auto optional = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        // Null or missing gives absent; any other non-string, such as 5, marks the record
        // incomplete.
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        if (!v.isString())
            complete = false;
        return v.toString();
    };

    Session s;
    s.serverURL = required("serverURL");
    s.accessToken = required("accessToken");
    s.refreshToken = required("refreshToken");
    s.userId = required("userId");
    s.username = required("username");
    s.role = required("role");
    s.displayName = optional("displayName");
    s.avatarUrl = optional("avatarUrl");
    // manualStatus is required, so JSON without it is rejected even though the struct defaults it
    // to "online".
    s.manualStatus = required("manualStatus");
    s.expiresAt = optional("expiresAt");
    if (!complete)
        return std::nullopt;
    return s;
}
