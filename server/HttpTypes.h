#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace corvalen::server {

// What a route handler needs from a request, detached from the socket.
struct Request {
    QString method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QStringList params;  // captured path segments, in order
    QString userId;      // set for authenticated routes
    QString sessionId;   // the token session that authenticated the request
    QString peerAddress; // the client's address, for per-address limits

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QString param(int i) const { return params.value(i); }
};

struct Response {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    // A stored file sent as the body, read in pieces as the client takes them
    // (instead of `body`): a slow reader never makes the server hold it whole.
    QString bodyFile;
    // Set for answers computed off the main thread (password hashing): called
    // once with the function that delivers the real answer later.
    std::function<void(std::function<void(Response)>)> deferred;

    static Response json(const QJsonValue &data, int status = 200);
    static Response error(int status, const QString &message);
    static Response noContent();
};

// A parsed JSON object body, or the error response that explains why not.
struct JsonBody {
    QJsonObject object;
    std::optional<Response> error;
};
JsonBody parseJsonObject(const QByteArray &body, bool allowEmpty = false);

// Field readers that reject wrong types with a clear message.
// Returns std::nullopt and fills `error` when the field is missing or wrong.
std::optional<QString> requiredString(const QJsonObject &o, const QString &key, int maxLength,
                                      std::optional<Response> &error, bool allowEmpty = false);
// Absent or null → empty optional without error; wrong type → error.
std::optional<QString> optionalString(const QJsonObject &o, const QString &key, int maxLength,
                                      std::optional<Response> &error);

} // namespace corvalen::server
