#pragma once

#include "core/Decode.h"

#include <QString>

#include <optional>

// The error value of every failed service request. `message` is also the
// user-facing text. `kind` tells where the failure arose, so callers can tell
// "the server could not be reached" from "the server said no".
struct APIError {
    enum class Kind {
        Client,    // detected by the client itself: no server, bad response, no refresh token
        Http,      // the service answered with a status of 400 or above
        Transport, // no HTTP answer at all: no connection, time-out, host not found
        Decoding,  // the answer did not decode as the expected record
    };

    int status = 0; // HTTP status, 0 when there is none
    QString message;
    Kind kind = Kind::Client;
    int networkError = 0; // QNetworkReply::NetworkError for transport failures
    // A body over the server's limit (413) may name the limit in bytes.
    std::optional<qint64> limitBytes;

    bool isTransport() const { return kind == Kind::Transport; }

    static APIError client(int status, const QString &message)
    {
        return APIError{status, message, Kind::Client, 0, std::nullopt};
    }
    static APIError http(int status, const QString &message)
    {
        return APIError{status, message, Kind::Http, 0, std::nullopt};
    }
    static APIError transport(int networkError, const QString &message)
    {
        return APIError{0, message, Kind::Transport, networkError, std::nullopt};
    }
    static APIError decoding(const DecodeError &error)
    {
        return APIError{0, error.text(), Kind::Decoding, 0, std::nullopt};
    }

    friend bool operator==(const APIError &, const APIError &) = default;
};

template <class T> using APIResult = Result<T, APIError>;

namespace APIErrorText {
inline QString noServer()
{
    return QStringLiteral("No server configured");
}
inline QString badResponse()
{
    return QStringLiteral("Bad response");
}
inline QString notAuthenticated()
{
    return QStringLiteral("Not authenticated");
}
// The client went away before the answer came.
inline QString cancelled()
{
    return QStringLiteral("The request was cancelled.");
}
} // namespace APIErrorText
