/*
 * Limits notifications per key. Each key's Source keeps the steady-clock times of notifications
 * shown within kWindow. Once kPerWindow of them are in the window, later posts are only counted as
 * held. One timer per source, scheduled through the Clock on m_context, then shows a single
 * summary carrying the last held title and the count.
 */
#include "state/NotificationThrottle.h"

#include "core/Clock.h"
#include "state/Notifier.h"

#include <QUuid>

NotificationThrottle::NotificationThrottle(Clock &clock, Notifier &notifier, QObject *context)
    : m_clock(clock), m_notifier(notifier), m_context(context)
{
}

NotificationThrottle::~NotificationThrottle()
{
    for (const Source &source : std::as_const(m_sources))
        if (source.summary)
            source.summary->cancel();
}

void NotificationThrottle::forgetOld(Source &source) const
{
    const auto now = m_clock.steadyNow();
    // Times are pushed in order, so pruning from the front stops at the first one still inside the
    // window.
    while (!source.posted.empty() && now - source.posted.front() >= kWindow)
        source.posted.pop_front();
}

void NotificationThrottle::show(Source &source, const QString &title, const QString &body)
{
    source.posted.push_back(m_clock.steadyNow());
    m_notifier.notify(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), title, body);
}

void NotificationThrottle::post(const QString &key, const QString &title, const QString &body)
{
    Source &source = m_sources[key];
    forgetOld(source);
    // Once anything is held, new posts are held too, even if the window has room, so none is shown
    // ahead of the summary.
    if (source.posted.size() < static_cast<size_t>(kPerWindow) && source.held == 0) {
        show(source, title, body);
        return;
    }
    ++source.held;
    source.heldTitle = title;
    // Without a context no summary is scheduled, and held posts keep being counted.
    if (source.summary || !m_context)
        return;
    // Due when the oldest notification of the window leaves it.
    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
        source.posted.front() + kWindow - m_clock.steadyNow());
    // The lambda captures the key, and postSummary looks the source up again when the timer fires.
    source.summary = m_clock.after(due, m_context, [this, key] { postSummary(key); });
}

void NotificationThrottle::postSummary(const QString &key)
{
    const auto it = m_sources.find(key);
    if (it == m_sources.end())
        return;
    Source &source = *it;
    source.summary.reset();
    forgetOld(source);
    // held is reset to zero, and the summary itself is recorded as a posted time through show. For
    // example, 3 held posts give "3 more messages".
    const int held = std::exchange(source.held, 0);
    if (held == 0)
        return;
    show(source, source.heldTitle,
         held == 1 ? QStringLiteral("1 more message")
                   : QStringLiteral("%1 more messages").arg(held));
}
