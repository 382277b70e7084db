/*
 * Keeps one process-wide provider that maps a request URL to an Authorization value, and applies
 * it in prepare.
 */
#include "app/FileCredentials.h"

#include <QNetworkRequest>

namespace FileCredentials {
namespace {

Provider &current()
{
    static Provider provider;
    return provider;
}

} // namespace

void setProvider(Provider provider)
{
    current() = std::move(provider);
}

void prepare(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Cookies are never attached or stored automatically. With no provider or an empty value, the
    // request keeps its default redirect handling.
    const QByteArray authorization = current() ? current()(request.url()) : QByteArray();
    if (authorization.isEmpty())
        return;
    request.setRawHeader("Authorization", authorization);
    // Limits redirects to the same origin so the header does not follow to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
}

} // namespace FileCredentials
