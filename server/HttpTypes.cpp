/*
 * Builds the JSON responses that route handlers return, and checks JSON request bodies and their
 * string fields. Success bodies are wrapped as {"data": ...} and errors as {"error": message}. The
 * readers return a value or fill the caller's error slot with a 400 response. A handler can
 * therefore stop at the first bad field and return that response as it is.
 */
#include "server/HttpTypes.h"

namespace corvalen::server {

Response Response::json(const QJsonValue &data, int status)
{
    Response r;
    r.status = status;
    // The payload always sits under "data", e.g. json(QJsonArray{1}) gives {"data":[1]}.
    QJsonObject wrapper{{QStringLiteral("data"), data}};
    r.body = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    return r;
}

Response Response::error(int status, const QString &message)
{
    Response r;
    r.status = status;
    r.body = QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

Response Response::noContent()
{
    Response r;
    r.status = 204;
    // The body stays empty, and with no content type nothing describes a body that a 204 does not
    // carry.
    r.contentType.clear();
    return r;
}

JsonBody parseJsonObject(const QByteArray &body, bool allowEmpty)
{
    JsonBody result;
    // A body of only whitespace counts as empty; with allowEmpty the result is an empty object and
    // no error.
    if (body.trimmed().isEmpty()) {
        if (!allowEmpty)
            result.error = Response::error(400, QStringLiteral("A JSON object body is required"));
        return result;
    }
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = Response::error(
            400, QStringLiteral("Malformed JSON: %1").arg(parseError.errorString()));
        return result;
    }
    // Valid JSON that is an array or a scalar is still refused, because the handlers read named
    // fields.
    if (!doc.isObject()) {
        result.error = Response::error(400, QStringLiteral("The body must be a JSON object"));
        return result;
    }
    result.object = doc.object();
    return result;
}

std::optional<QString> requiredString(const QJsonObject &o, const QString &key, int maxLength,
                                      std::optional<Response> &error, bool allowEmpty)
{
    const auto v = o.value(key);
    // A missing key gives an undefined value and lands here too, so a missing field and a wrong
    // type share one message.
    if (!v.isString()) {
        error = Response::error(400, QStringLiteral("Field \"%1\" must be a string").arg(key));
        return std::nullopt;
    }
    // The checks run on the trimmed text, so "  " counts as empty and maxLength counts UTF-16
    // units after trimming.
    const QString s = v.toString().trimmed();
    if (s.isEmpty() && !allowEmpty) {
        error = Response::error(400, QStringLiteral("Field \"%1\" must not be empty").arg(key));
        return std::nullopt;
    }
    if (s.size() > maxLength) {
        error = Response::error(
            400,
            QStringLiteral("Field \"%1\" is longer than %2 characters").arg(key).arg(maxLength));
        return std::nullopt;
    }
    return s;
}

std::optional<QString> optionalString(const QJsonObject &o, const QString &key, int maxLength,
                                      std::optional<Response> &error)
{
    const auto v = o.value(key);
    // JSON null is treated like absence. An empty string passes and comes back empty, unlike in
    // requiredString by default.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString()) {
        error = Response::error(400, QStringLiteral("Field \"%1\" must be a string").arg(key));
        return std::nullopt;
    }
    const QString s = v.toString().trimmed();
    if (s.size() > maxLength) {
        error = Response::error(
            400,
            QStringLiteral("Field \"%1\" is longer than %2 characters").arg(key).arg(maxLength));
        return std::nullopt;
    }
    return s;
}

} // namespace corvalen::server
