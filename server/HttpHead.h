#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace corvalen::server {

// The request line and headers of one HTTP/1.1 request, read before any of
// its body, so that limits can be applied first.
struct HttpHead {
    QString method;
    QString path; // percent-encoding kept, as the router expects
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    qint64 contentLength = 0;
    bool keepAlive = true;
    bool expectContinue = false;
    bool upgradeWebSocket = false;
};

struct HttpHeadResult {
    std::optional<HttpHead> head;
    int status = 0; // set when the head is refused
    QString error;
};

// Largest request head accepted (request line and headers together).
constexpr qsizetype kMaxHeadBytes = 16 * 1024;

// Where the head in `data` ends (just past the blank line), or -1 while it is
// incomplete.
qsizetype findHeadEnd(const QByteArray &data);
// Parses a complete head (everything up to and including the blank line).
HttpHeadResult parseHttpHead(const QByteArray &head);

} // namespace corvalen::server
