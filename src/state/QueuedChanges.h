#pragma once

#include "core/Clock.h"
#include "state/Outbox.h"

#include <QHash>
#include <QString>

#include <memory>

// The state's side of the changes in the outbox, by nonce: whether the row
// shows the change already, and whether it is on its way to the server (with
// the time-out that gives up on its answer).
struct QueuedChange {
    Outbox::Action action;
    bool shown = false;
    bool inFlight = false;
    std::shared_ptr<DelayedJob> timeout;
};

class QueuedChanges {
public:
    QueuedChanges() = default;
    QueuedChanges(const QueuedChanges &) = delete;
    QueuedChanges &operator=(const QueuedChanges &) = delete;
    ~QueuedChanges() { clear(); }

    QHash<QString, QueuedChange> byNonce;

    void clear()
    {
        for (const QueuedChange &change : std::as_const(byNonce))
            if (change.timeout)
                change.timeout->cancel();
        byNonce.clear();
    }
};
