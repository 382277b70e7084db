#pragma once

#include "core/Wire.h"

#include <QList>

// What a channel shows once the server's newest page arrives, when it was
// already showing older knowledge (the local copy): messages older than the
// page stay (unless the page is the whole history), the page replaces the
// span it covers (so edits and deletions made meanwhile apply), and the
// user's own messages that are still on their way stay at the end.
QList<Message> mergedHistory(const QList<Message> &shown, const QList<Message> &newestPage,
                             bool pageIsWholeHistory);

// True when `target` keeps the relative order of the rows it shares with
// `shown`, so that the change can be made row by row (no jump).
bool changesRowByRow(const QList<Message> &shown, const QList<Message> &target);
