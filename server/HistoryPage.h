#pragma once

#include "server/HttpTypes.h"

#include <optional>

namespace corvalen::server {

// The optional paging items of a history request: `before=<message id>` (only
// messages older than that one) and `limit=<1..500>`. A request without them
// gets the newest 500, as clients that know nothing of paging expect.
struct HistoryPage {
    static constexpr int kMaxLimit = 500;

    std::optional<QString> before;
    int limit = kMaxLimit;

    // The page asked for, or the 400 answer that says what is wrong with it.
    static HistoryPage parse(const QUrlQuery &query, std::optional<Response> &error);
};

// The answer for a `before` id that does not name a message of the history asked for.
Response unknownBeforeMessage();

} // namespace corvalen::server
