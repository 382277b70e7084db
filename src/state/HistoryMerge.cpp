/*
 * Merges a freshly fetched newest page into what a channel already shows, and checks whether going
 * from one list to another keeps shared rows in order. Messages whose id begins with "pending-"
 * count as still on their way and always end up last.
 */
#include "state/HistoryMerge.h"

#include <QHash>
#include <QSet>

namespace {
bool isOnItsWay(const Message &m)
{
    return m.id.startsWith(QLatin1String("pending-"));
}
} // namespace

QList<Message> mergedHistory(const QList<Message> &shown, const QList<Message> &newestPage,
                             bool pageIsWholeHistory)
{
    QList<Message> out;
    QSet<QString> inPage;
    // pageStart becomes the page's oldest createdAt. It is compared as a string, so createdAt
    // values must sort by text in time order.
    QString pageStart;
    for (const Message &m : newestPage) {
        inPage.insert(m.id);
        if (pageStart.isEmpty() || m.createdAt < pageStart)
            pageStart = m.createdAt;
    }
    if (!pageIsWholeHistory) {
        for (const Message &m : shown) {
            if (isOnItsWay(m) || inPage.contains(m.id))
                continue;
            // Shown messages at or after pageStart that are missing from the page are dropped,
            // because the page covers that span. With an empty page, every non-pending shown
            // message is kept.
            if (newestPage.isEmpty() || m.createdAt < pageStart)
                out.append(m);
        }
    }
    out.append(newestPage);
    for (const Message &m : shown)
        if (isOnItsWay(m))
            out.append(m);
    return out;
}

bool changesRowByRow(const QList<Message> &shown, const QList<Message> &target)
{
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < target.size(); ++i)
        position.insert(target.at(i).id, i);
    // last holds the target index of the previous shared row, and rows absent from target are
    // skipped. For example, shown A,B against target B,A gives indexes 1 then 0, so the result is
    // false.
    qsizetype last = -1;
    for (const Message &m : shown) {
        const auto it = position.constFind(m.id);
        if (it == position.constEnd())
            continue;
        if (*it <= last)
            return false;
        last = *it;
    }
    return true;
}
