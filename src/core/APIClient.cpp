/*
 * Talks JSON over HTTP to one configured server through a network manager of its own. send() and
 * uploadRaw() resolve a path against the base address, attach the bearer token only for that
 * origin and hand the request to transfer(), which follows redirects by hand. unwrap() then turns
 * the status and body into a payload or an APIError. On a path outside the auth endpoints, a 401
 * starts a token refresh (m_refresh) or joins the one already running, and the request is repeated
 * once. Sign-out and new tokens reach the owner through the onUnauthorized and onTokensRefreshed
 * callbacks.
 */
#include "core/APIClient.h"

#include "core/Latch.h"
#include "core/SignalOrDestroyed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

namespace {

const QByteArray kJson = QByteArrayLiteral("application/json");
constexpr int kMaxRedirects = 20;

// Serialises any JSON value compactly; e.g. the string abc is wrapped as ["abc"], and dropping the
// first and last byte leaves "abc".
QByteArray compactJson(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: serialise it as the only element of an array, then unwrap it.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isHttp(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Header values in a multipart part, escaped as browsers do so that a quote
// or a line break in a file name cannot end the value or start a new header.
QByteArray escapeMultipart(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Works on the UTF-8 bytes, so multibyte characters pass through unchanged; only the three
    // listed bytes are rewritten.
    for (char c : utf8) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A reply deleted later, unless its access manager has deleted it already.
struct ReplyHandle {
    // Tracks deletion: if the manager is destroyed while the coroutine waits, the pointer turns
    // null and the destructor does nothing.
    QPointer<QNetworkReply> reply;
    explicit ReplyHandle(QNetworkReply *started) : reply(started) {}
    ReplyHandle(const ReplyHandle &) = delete;
    ReplyHandle &operator=(const ReplyHandle &) = delete;
    ~ReplyHandle()
    {
        if (reply)
            reply->deleteLater();
    }
    QNetworkReply *get() const { return reply.data(); }
    QNetworkReply *operator->() const { return reply.data(); }
};

// What a coroutine returns when its client or reply was destroyed while it waited.
APIError cancelledByShutdown()
{
    return APIError::transport(QNetworkReply::OperationCanceledError, APIErrorText::cancelled());
}

} // namespace

// One token refresh in flight; later callers wait for its outcome.
struct APIClient::RefreshFlight {
    Latch done;
    // Set before done is opened, so every waiter finds a value.
    std::optional<APIResult<AuthResponse>> result;
};

// What came back from the network: an HTTP answer, something that is not
// one, or a transport failure.
struct APIClient::Answer {
    // Neither status nor failure set means the reply ended without an HTTP status; callers report
    // that as a bad response.
    std::optional<int> status;
    QByteArray body;
    std::optional<APIError> failure;
};

APIClient::APIClient(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
}

APIClient::~APIClient() = default;

void APIClient::configure(const QString &baseURL, const std::optional<QString> &accessToken,
                          const std::optional<QString> &refreshToken)
{
    QString text = baseURL.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    // An empty or unparsable address leaves no server: resolve() then yields nothing and every
    // request fails early with noServer.
    if (text.isEmpty() || !url.isValid())
        m_baseURL.reset();
    else
        m_baseURL = url;
    // Tokens are replaced as given; std::nullopt clears them.
    m_accessToken = accessToken;
    m_refreshToken = refreshToken;
}

bool APIClient::isRefreshing() const
{
    return m_refresh != nullptr;
}

void APIClient::setTimeouts(std::chrono::milliseconds request, std::chrono::milliseconds upload)
{
    m_requestTimeout = request;
    m_uploadTimeout = upload;
}

std::optional<QUrl> APIClient::resolve(const QString &path) const
{
    if (!m_baseURL)
        return std::nullopt;
    const QUrl reference(path, QUrl::StrictMode);
    if (reference.isValid())
        return m_baseURL->resolved(reference);
    // Not a URI reference: the text becomes one (encoded) path segment.
    QUrl url = *m_baseURL;
    // Text that strict parsing rejects is percent-encoded whole, slashes included, and appended
    // after exactly one slash.
    QString basePath = url.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + QString::fromLatin1(QUrl::toPercentEncoding(path)), QUrl::TolerantMode);
    return url;
}

void APIClient::addBearer(QNetworkRequest &request) const
{
    // The token goes only to the configured origin.
    if (m_accessToken && m_baseURL && sameOrigin(request.url(), *m_baseURL))
        request.setRawHeader("Authorization", "Bearer " + m_accessToken->toUtf8());
}

QCoro::Task<APIClient::Answer> APIClient::transfer(QNetworkRequest request, QByteArray method,
                                                   QByteArray body, QPointer<UploadTicket> ticket)
{
    // Qt must not follow redirects itself; the loop below does, so that each hop's target, body
    // and token can be checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (int hop = 0;; ++hop) {
        // A null body with GET goes through get(); every other combination is sent as a custom
        // request with the given method.
        const ReplyHandle reply{body.isNull() && method == "GET"
                                    ? m_network->get(request)
                                    : m_network->sendCustomRequest(request, method, body)};
        // The ticket is wired to each hop's reply in turn, so progress and cancellation follow
        // redirects.
        if (ticket) {
            // A cancellation that came before this reply existed aborts it at once, and the reply
            // then ends like any aborted one.
            if (ticket->isCancelled())
                reply->abort();
            connect(reply.get(), &QNetworkReply::uploadProgress, ticket, &UploadTicket::progress);
            connect(ticket, &UploadTicket::cancelled, reply.get(), &QNetworkReply::abort);
        }
        if (!reply->isFinished() &&
            !co_await SignalOrDestroyed(reply.get(), &QNetworkReply::finished)) {
            // The reply went with its access manager, and so did this client:
            // touch nothing of it.
            co_return Answer{std::nullopt, {}, cancelledByShutdown()};
        }
        // Checked before the status, because an aborted upload would otherwise be reported below
        // as a time-out.
        if (ticket && ticket->isCancelled())
            co_return Answer{std::nullopt,
                             {},
                             APIError::transport(QNetworkReply::OperationCanceledError,
                                                 QStringLiteral("The upload was cancelled."))};

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid()) {
            // A reply with neither a status nor an error yields an Answer with neither.
            if (reply->error() == QNetworkReply::NoError)
                co_return Answer{std::nullopt, {}, std::nullopt};
            // We never abort requests ourselves: a cancellation is the time-out.
            const QString text = reply->error() == QNetworkReply::OperationCanceledError
                                     ? QStringLiteral("The request timed out.")
                                     : reply->errorString();
            co_return Answer{std::nullopt, {}, APIError::transport(reply->error(), text)};
        }

        const int status = statusAttribute.toInt();
        const QByteArray answer = reply->readAll();
        // Only these five codes are followed. Any other status, a missing Location, or a redirect
        // after 20 followed hops is returned as an ordinary answer.
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (!redirect || !location.isValid() || hop >= kMaxRedirects)
            co_return Answer{status, answer, std::nullopt};

        // Follow the redirect ourselves so that the bearer token never leaves
        // the configured origin and never drops to plain HTTP.
        const QUrl target = request.url().resolved(location);
        // Refused: any target that is not HTTP, and any step down from https to http; http to
        // https is allowed.
        if (!isHttp(target) || (request.url().scheme() == QLatin1String("https") &&
                                target.scheme() != QLatin1String("https"))) {
            co_return Answer{std::nullopt,
                             {},
                             APIError::transport(QNetworkReply::InsecureRedirectError,
                                                 QStringLiteral("Insecure redirect"))};
        }
        // As browsers do, 303 always becomes a GET without a body, while 301 and 302 do so only
        // for a POST; 307 and 308 keep both method and body.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body = QByteArray();
        }
        // A body kept across the redirect (307, 308) may hold a password, a
        // refresh token or a file: it is never handed to another origin.
        if (!body.isEmpty() && !sameOrigin(target, request.url())) {
            co_return Answer{std::nullopt,
                             {},
                             APIError::transport(QNetworkReply::InsecureRedirectError,
                                                 QStringLiteral("The server redirected the request "
                                                                "to another address; it was not "
                                                                "sent there."))};
        }
        // The next hop starts from a fresh request. Every header but Authorization is copied, the
        // timeout and manual policy are set again, and addBearer() restores the token only when
        // the target is the configured origin.
        QNetworkRequest clean(target);
        for (const QByteArray &name : request.rawHeaderList()) {
            if (name.compare("Authorization", Qt::CaseInsensitive) != 0)
                clean.setRawHeader(name, request.rawHeader(name));
        }
        clean.setTransferTimeout(request.transferTimeout());
        clean.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::ManualRedirectPolicy);
        addBearer(clean);
        request = clean;
    }
}

// Returns the unwrapped payload of one JSON request; without a body the request carries no content
// at all.
QCoro::Task<APIResult<QByteArray>> APIClient::send(QString method, QString path,
                                                   std::optional<QJsonObject> body, bool retry)
{
    const auto url = resolve(path);
    if (!url)
        co_return APIError::client(0, APIErrorText::noServer());
    if (!isHttp(*url))
        co_return APIError::client(0, APIErrorText::badResponse());

    QNetworkRequest request(*url);
    request.setTransferTimeout(int(m_requestTimeout.count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
    addBearer(request);
    // The token this request carried, used later to tell whether another request renewed it
    // meanwhile.
    const std::optional<QString> tokenUsed = m_accessToken;
    const QByteArray payload =
        body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();

    // Guards every member access after an await, since the client may be deleted while the request
    // runs.
    QPointer<APIClient> self(this);
    const Answer answer = co_await transfer(request, method.toUtf8(), payload);
    if (answer.failure)
        co_return *answer.failure;
    if (!answer.status)
        co_return APIError::client(0, APIErrorText::badResponse());

    // Auth endpoints are never retried, so a 401 from login or from the refresh itself goes
    // straight to onUnauthorized below.
    if (*answer.status == 401) {
        if (retry && !path.contains(QLatin1String("/api/v1/auth/"))) {
            // Renew the token unless another request already has, or is doing
            // it now (then this one waits for that refresh), and repeat once.
            if (m_accessToken == tokenUsed) {
                auto refreshed = co_await refreshAccessToken();
                if (!self)
                    co_return cancelledByShutdown();
                if (!refreshed) {
                    // A 401 on the refresh request has already signed out; a
                    // missing refresh token is the same verdict.
                    if (refreshed.error().kind == APIError::Kind::Client &&
                        refreshed.error().status == 401 && onUnauthorized)
                        onUnauthorized();
                    co_return refreshed.error();
                }
            }
            // The repeat runs with retry off, so one request triggers at most one refresh, and a
            // second 401 signs out.
            co_return co_await send(std::move(method), std::move(path), std::move(body), false);
        }
        if (onUnauthorized)
            onUnauthorized();
    }
    co_return unwrap(answer.body, *answer.status);
}

// Joins the refresh already running, if any, or else starts one. Without a refresh token it fails
// at once with a 401, which send() treats as a sign-out.
QCoro::Task<APIResult<AuthResponse>> APIClient::refreshAccessToken()
{
    // Copying the shared pointer keeps the flight alive for this waiter even after runRefresh()
    // clears m_refresh.
    if (auto flight = m_refresh) {
        co_await flight->done.wait();
        // QCoro moves from a non-const lvalue given to co_return: hand out a copy.
        const APIResult<AuthResponse> shared = *flight->result;
        co_return shared;
    }
    if (!m_refreshToken)
        co_return APIError::client(401, APIErrorText::notAuthenticated());

    // Registered before the first await, so every 401 that arrives while the refresh runs finds it
    // and waits.
    auto flight = std::make_shared<RefreshFlight>();
    m_refresh = flight;
    co_return co_await runRefresh(flight);
}

QCoro::Task<APIResult<AuthResponse>> APIClient::runRefresh(std::shared_ptr<RefreshFlight> flight)
{
    QPointer<APIClient> self(this);
    // The refresh token is read once, at the start. The request goes out with retry off, so a 401
    // here reaches onUnauthorized inside send().
    QJsonObject body{{QStringLiteral("refresh_token"), *m_refreshToken}};
    auto payload =
        co_await send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/refresh"), body, false);
    APIResult<AuthResponse> result = decodePayload<AuthResponse>(std::move(payload));
    // The requests waiting for this refresh learn its outcome even when the
    // client has gone meanwhile.
    if (self) {
        if (result) {
            m_accessToken = result->accessToken;
            m_refreshToken = result->refreshToken;
        }
        if (m_refresh == flight)
            m_refresh.reset();
        if (result && onTokensRefreshed)
            onTokensRefreshed(result.value());
    }
    // The result is stored before open(), because waiters read it as soon as the latch opens.
    flight->result = result;
    flight->done.open();
    co_return result;
}

// configure() drops any old tokens first, so the login request carries no bearer, and a success
// keeps the new pair; onTokensRefreshed is not called here.
QCoro::Task<APIResult<AuthResponse>> APIClient::login(QString serverURL, QString email,
                                                      QString password)
{
    QPointer<APIClient> self(this);
    configure(serverURL, std::nullopt, std::nullopt);
    QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    auto result = decodePayload<AuthResponse>(
        co_await send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"), body, true));
    if (self && result) {
        m_accessToken = result->accessToken;
        m_refreshToken = result->refreshToken;
    }
    co_return result;
}

QCoro::Task<APIResult<QByteArray>> APIClient::uploadRaw(QString path, QByteArray data,
                                                        QString filename, QString mime,
                                                        QString field,
                                                        QPointer<UploadTicket> ticket)
{
    const auto url = resolve(path);
    if (!url)
        co_return APIError::client(0, APIErrorText::noServer());
    if (!isHttp(*url))
        co_return APIError::client(0, APIErrorText::badResponse());

    // A fresh random boundary for each upload: Boundary- followed by an upper-case UUID.
    const QByteArray boundary =
        "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QNetworkRequest request(*url);
    // Uploads get their own time limit, set by setTimeouts().
    request.setTransferTimeout(int(m_uploadTimeout.count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary));
    addBearer(request);

    const Answer answer = co_await transfer(
        request, "POST", multipartBody(boundary, data, filename, mime, field), std::move(ticket));
    if (answer.failure)
        co_return *answer.failure;
    if (!answer.status)
        co_return APIError::client(0, APIErrorText::badResponse());
    co_return unwrap(answer.body, *answer.status);
}

// One part only: the opening boundary, the disposition with the escaped field and file names, the
// content type, a blank line, the raw bytes, then the closing boundary ending in --.
QByteArray APIClient::multipartBody(const QByteArray &boundary, const QByteArray &data,
                                    const QString &filename, const QString &mime,
                                    const QString &field)
{
    QByteArray body;
    body.reserve(data.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + escapeMultipart(field) + "\"; filename=\"" +
            escapeMultipart(filename) + "\"\r\n";
    body += "Content-Type: " + escapeMultipart(mime) + "\r\n\r\n";
    body += data;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

APIResult<QByteArray> APIClient::unwrap(const QByteArray &data, int status)
{
    // An empty error answer is still an error.
    if (status == 204 || (data.isEmpty() && status < 400))
        return QByteArrayLiteral("{}");
    // Only an object can wrap its payload: a bare list (a long history, say)
    // is handed on without being parsed twice.
    if (status < 400 && !data.trimmed().startsWith('{'))
        return data;
    const auto parsed = parseJsonValue(data);
    if (status < 400) {
        if (parsed && parsed->isObject()) {
            const QJsonObject object = parsed->toObject();
            // A success object with a data member yields just that member, so {"data":[1,2]} gives
            // [1,2]; an object without one is handed on whole.
            const auto it = object.constFind(QLatin1String("data"));
            if (it != object.constEnd())
                return compactJson(it.value());
        }
        return data;
    }
    if (parsed && parsed->isObject()) {
        const QJsonObject object = parsed->toObject();
        // error is tried before message, and the first one that is a string wins.
        for (const char *key : {"error", "message"}) {
            const QJsonValue text = object.value(QLatin1String(key));
            if (!text.isString())
                continue;
            APIError error = APIError::http(status, text.toString());
            const QJsonValue limit = object.value(QLatin1String("max_bytes"));
            // toInteger(-1) yields -1 for anything that is not a whole number, so only a positive
            // integer limit is kept. A 413 with {"error":"too large","max_bytes":1048576} carries
            // limitBytes 1048576.
            if (status == 413 && limit.isDouble() && limit.toInteger(-1) > 0)
                error.limitBytes = limit.toInteger();
            return error;
        }
    }
    // Errors without a usable text, or with a body that is not a JSON object, still report their
    // status, e.g. HTTP 502.
    return APIError::http(status, QStringLiteral("HTTP ") + QString::number(status));
}
