/*
 * Picks and orders channels for display. Text channels are those whose type string is "text". Both
 * the default pick and the sidebar order sort by positionInCategory and then by a case-insensitive
 * QCollator comparison of names. stable_sort keeps the incoming order for full ties.
 */
#include "state/ChannelOrder.h"

#include <QCollator>

#include <algorithm>

namespace {

bool isText(const Channel &channel)
{
    return channel.type == QLatin1String("text");
}

} // namespace

std::optional<Channel> defaultChannel(const QList<Channel> &channels)
{
    QList<Channel> text;
    // Text channels are copied into a list of their own, because the caller's list is const and
    // must not be reordered.
    std::copy_if(channels.begin(), channels.end(), std::back_inserter(text), isText);
    if (text.isEmpty())
        return std::nullopt;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // For example, (1, "beta"), (0, "Zed") and (0, "alpha") sort as alpha, Zed, beta: position
    // decides first, then names compared without case.
    std::stable_sort(text.begin(), text.end(), [&](const Channel &a, const Channel &b) {
        if (a.positionInCategory != b.positionInCategory)
            return a.positionInCategory < b.positionInCategory;
        return collator.compare(a.name, b.name) < 0;
    });
    return text.first();
}

std::optional<Channel> firstTextChannel(const QList<Channel> &channels)
{
    // No sorting happens here, so the result depends only on the order the list arrived in.
    const auto it = std::find_if(channels.begin(), channels.end(), isText);
    if (it == channels.end())
        return std::nullopt;
    return *it;
}

QList<Channel> inChannelOrder(QList<Channel> channels)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(channels.begin(), channels.end(), [&](const Channel &a, const Channel &b) {
        if (a.positionInCategory != b.positionInCategory)
            return a.positionInCategory < b.positionInCategory;
        return collator.compare(a.name, b.name) < 0;
    });
    return channels;
}
