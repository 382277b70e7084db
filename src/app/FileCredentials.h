#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>

class QNetworkRequest;

// How downloads of files and pictures prove who asks: the signed-in window
// installs a provider that gives the "Authorization" header value for an
// address of its own server (and nothing for any other address). The token
// travels in that header only, never in an address another program, a log
// or a cache could see. Main thread only.
namespace FileCredentials {

using Provider = std::function<QByteArray(const QUrl &)>;

// Replaces the provider (an empty one removes it).
void setProvider(Provider provider);

// Prepares a GET of someone else's file: no cookies, the header the
// provider gives for the address, and with a header no redirect that leaves
// the address's origin (Qt would carry the header along).
void prepare(QNetworkRequest &request);

} // namespace FileCredentials
