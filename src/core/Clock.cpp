/*
 * Schedules the job on a single-shot Qt timer tied to context; the timer's lambda shares the
 * handle and skips the job once cancelled.
 */
#include "core/Clock.h"

#include <QTimer>

std::shared_ptr<DelayedJob> SystemClock::after(std::chrono::milliseconds delay, QObject *context,
                                               std::function<void()> job)
{
    auto handle = std::make_shared<DelayedJob>();
    QTimer::singleShot(delay, context, [handle, job = std::move(job)] {
        if (!handle->isCancelled())
            job();
    });
    return handle;
}
