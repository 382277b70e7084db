/*
 * Turns the optional limit and before query items into a HistoryPage. The first bad item sets
 * error to a 400 response and returns the page parsed so far, so the caller must check error
 * before using the page.
 */
#include "server/HistoryPage.h"

#include <algorithm>

namespace corvalen::server {

HistoryPage HistoryPage::parse(const QUrlQuery &query, std::optional<Response> &error)
{
    HistoryPage page;
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        const QString text = query.queryItemValue(QStringLiteral("limit"), QUrl::FullyDecoded);
        bool ok = false;
        const int limit = text.toInt(&ok);
        // toInt accepts surrounding blanks and a sign; a limit is bare digits.
        const bool digitsOnly =
            !text.isEmpty() &&
            std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        // " 10" and "+5" fail the digit check, "0" is below 1, and "501" exceeds kMaxLimit; each
        // gets the same message.
        if (!ok || !digitsOnly || limit < 1 || limit > kMaxLimit) {
            error = Response::error(
                400, QStringLiteral("limit must be a whole number from 1 to %1").arg(kMaxLimit));
            return page;
        }
        page.limit = limit;
    }
    if (query.hasQueryItem(QStringLiteral("before"))) {
        const QString before = query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded);
        // An empty or over-long id gets the same answer as an id that names no message.
        if (before.isEmpty() || before.size() > 100) {
            error = unknownBeforeMessage();
            return page;
        }
        page.before = before;
    }
    return page;
}

Response unknownBeforeMessage()
{
    return Response::error(400, QStringLiteral("before names no message of this history"));
}

} // namespace corvalen::server
