#pragma once

#include "core/APIError.h"
#include "core/Decode.h"
#include "core/Wire.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Follows one upload: how many bytes went out, and a way to stop it. A
// cancelled upload ends with an error whose text says so.
class UploadTicket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        emit cancelled();
    }

signals:
    void progress(qint64 sent, qint64 total);
    void cancelled();

private:
    bool m_cancelled = false;
};

// The program's one door to the service's REST interface: builds requests,
// unwraps the answer envelope, turns error answers into APIError values,
// renews an expired access token once and repeats the request, and uploads
// files as multipart form data. Main thread only.
class APIClient : public QObject {
    Q_OBJECT
public:
    explicit APIClient(QObject *parent = nullptr);
    ~APIClient() override;

    // Replaces the server address and both tokens. The address is trimmed and
    // loses its trailing slashes; a text that is not a URL leaves no server.
    void configure(const QString &baseURL, const std::optional<QString> &accessToken,
                   const std::optional<QString> &refreshToken);

    const std::optional<QUrl> &baseURL() const { return m_baseURL; }
    const std::optional<QString> &accessToken() const { return m_accessToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    // True while a token refresh is in flight.
    bool isRefreshing() const;

    // Invoked after every successful refresh, with the service's answer.
    std::function<void(const AuthResponse &)> onTokensRefreshed;
    // Invoked when the service has rejected the credentials for good.
    std::function<void()> onUnauthorized;

    // The one request primitive: the unwrapped payload bytes. `retry` is false
    // only for the refresh request itself.
    QCoro::Task<APIResult<QByteArray>> send(QString method, QString path,
                                            std::optional<QJsonObject> body = std::nullopt,
                                            bool retry = true);

    template <class T> QCoro::Task<APIResult<T>> get(QString path)
    {
        co_return decodePayload<T>(co_await send(QStringLiteral("GET"), std::move(path)));
    }

    template <class T> QCoro::Task<APIResult<T>> post(QString path, QJsonObject body)
    {
        co_return decodePayload<T>(
            co_await send(QStringLiteral("POST"), std::move(path), std::move(body)));
    }

    // Multipart upload (never refreshes the token; a 401 simply fails).
    // A ticket, when given, reports progress and can cancel the transfer.
    template <class T>
    QCoro::Task<APIResult<T>> upload(QString path, QByteArray data, QString filename, QString mime,
                                     QString field, QPointer<UploadTicket> ticket = nullptr)
    {
        co_return decodePayload<T>(co_await uploadRaw(std::move(path), std::move(data),
                                                      std::move(filename), std::move(mime),
                                                      std::move(field), std::move(ticket)));
    }
    QCoro::Task<APIResult<QByteArray>> uploadRaw(QString path, QByteArray data, QString filename,
                                                 QString mime, QString field,
                                                 QPointer<UploadTicket> ticket = nullptr);

    // Configures the client for `serverURL` without tokens, signs in, keeps the
    // new tokens. Does not invoke onTokensRefreshed.
    QCoro::Task<APIResult<AuthResponse>> login(QString serverURL, QString email, QString password);

    // Renews the token pair with the refresh token. Calls made while a refresh
    // is in flight share it: one refresh request goes out.
    QCoro::Task<APIResult<AuthResponse>> refreshAccessToken();

    // The address a request path resolves to, if a server is configured.
    std::optional<QUrl> resolve(const QString &path) const;

    // The response envelope: payload bytes, or the service's error.
    static APIResult<QByteArray> unwrap(const QByteArray &data, int status);

    // The multipart body of an upload (names escaped as browsers do).
    static QByteArray multipartBody(const QByteArray &boundary, const QByteArray &data,
                                    const QString &filename, const QString &mime,
                                    const QString &field);

    QNetworkAccessManager *network() const { return m_network; }

    // Transfer time-outs (15 s for requests, 60 s for uploads).
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }
    std::chrono::milliseconds uploadTimeout() const { return m_uploadTimeout; }
    void setTimeouts(std::chrono::milliseconds request, std::chrono::milliseconds upload);

private:
    struct Answer;
    struct RefreshFlight;

    template <class T> static APIResult<T> decodePayload(APIResult<QByteArray> payload)
    {
        if (!payload)
            return std::move(payload).error();
        auto decoded = decodeJson<T>(payload.value());
        if (!decoded)
            return APIError::decoding(decoded.error());
        return std::move(decoded).value();
    }

    QCoro::Task<Answer> transfer(QNetworkRequest request, QByteArray method, QByteArray body,
                                 QPointer<UploadTicket> ticket = nullptr);
    QCoro::Task<APIResult<QByteArray>> sendOnce(const QString &method, const QString &path,
                                                const std::optional<QJsonObject> &body,
                                                std::optional<QString> *tokenUsed);
    QCoro::Task<APIResult<AuthResponse>> runRefresh(std::shared_ptr<RefreshFlight> flight);
    void addBearer(QNetworkRequest &request) const;

    QNetworkAccessManager *m_network;
    std::optional<QUrl> m_baseURL;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    std::shared_ptr<RefreshFlight> m_refresh;
    std::chrono::milliseconds m_requestTimeout{15000};
    std::chrono::milliseconds m_uploadTimeout{60000};
};
