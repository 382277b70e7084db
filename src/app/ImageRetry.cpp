/*
 * Remembers, per address, how many times it failed and when it may be tried again, in one
 * process-wide Book whose clock can be replaced. failed sets the delay to 5 s times a doubling
 * factor, capped at 300 s. mayTry compares the clock with that time, and succeeded forgets the
 * address.
 */
#include "app/ImageRetry.h"

#include "core/Clock.h"

#include <QHash>

#include <algorithm>

namespace ImageRetry {
namespace {

// Enough for every picture of a long history; past it the oldest go.
constexpr qsizetype kMaxRemembered = 4096;

struct Failure {
    int count = 0;
    std::chrono::steady_clock::time_point retryAt;
};

struct Book {
    SystemClock system;
    Clock *clock = &system;
    QHash<QUrl, Failure> failures;
};

Book &book()
{
    static Book shared;
    return shared;
}

void forgetExpired(Book &b)
{
    const auto now = b.clock->steadyNow();
    for (auto it = b.failures.begin(); it != b.failures.end();)
        it = it->retryAt <= now ? b.failures.erase(it) : std::next(it);
}

} // namespace

bool mayTry(const QUrl &url)
{
    Book &b = book();
    const auto it = b.failures.constFind(url);
    return it == b.failures.constEnd() || b.clock->steadyNow() >= it->retryAt;
}

void failed(const QUrl &url)
{
    Book &b = book();
    // When the book is full, expired entries go first; if it is still full, everything is
    // forgotten.
    if (b.failures.size() >= kMaxRemembered && !b.failures.contains(url))
        forgetExpired(b);
    if (b.failures.size() >= kMaxRemembered)
        b.failures.clear();
    Failure &f = b.failures[url];
    // The count stops at 16, keeping the shift within int; the third failure waits 5 × 4 = 20 s,
    // and the seventh would wait 320 s but is capped at 300.
    f.count = std::min(f.count + 1, 16);
    const auto delay =
        std::min<std::chrono::seconds>(kFirstDelay * (1 << (f.count - 1)), kLongestDelay);
    f.retryAt = b.clock->steadyNow() + delay;
}

void succeeded(const QUrl &url)
{
    book().failures.remove(url);
}

void clear()
{
    book().failures.clear();
}

void setClock(Clock *clock)
{
    Book &b = book();
    b.clock = clock ? clock : &b.system;
}

} // namespace ImageRetry
