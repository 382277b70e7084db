/*
 * A test Clock whose wall and steady times are public fields and change only when a test sets them
 * or calls advance(). after() queues a job with its due steady time and returns the handle used to
 * cancel it. advance() runs due jobs in time order and first steps both clocks to each job's due
 * time, so a job sees the time it was scheduled for.
 */
#pragma once

#include "core/Clock.h"

#include <QPointer>

#include <optional>
#include <vector>

// A clock that moves only when told to; delayed jobs run during advance().
class ManualClock : public Clock {
public:
    QDateTime utcNow() const override { return wall; }
    std::chrono::steady_clock::time_point steadyNow() const override { return steady; }

    std::shared_ptr<DelayedJob> after(std::chrono::milliseconds delay, QObject *context,
                                      std::function<void()> job) override
    {
        auto handle = std::make_shared<DelayedJob>();
        // The due time counts from the current steady time, not from the next advance() call.
        jobs.push_back({steady + delay, handle, context, std::move(job)});
        return handle;
    }

    // Jobs armed and neither run nor cancelled.
    int pending() const
    {
        int n = 0;
        for (const Job &job : jobs)
            n += job.handle->isCancelled() ? 0 : 1;
        return n;
    }

    // How long until the next pending job is due, if one is.
    std::optional<std::chrono::milliseconds> nextDueIn() const
    {
        std::optional<std::chrono::steady_clock::time_point> next;
        for (const Job &job : jobs)
            if (!job.handle->isCancelled() && (!next || job.due < *next))
                next = job.due;
        if (!next)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*next - steady);
    }

    void advance(std::chrono::milliseconds by)
    {
        // The scan restarts each round, so jobs that a running job schedules within the target
        // also run in this call. Equal due times run in queue order. Example: after(300ms) then
        // advance(1s) runs the job at +300 ms, then moves both clocks the remaining 700 ms.
        const auto target = steady + by;
        for (;;) {
            auto next = jobs.end();
            for (auto it = jobs.begin(); it != jobs.end(); ++it)
                if (it->due <= target && (next == jobs.end() || it->due < next->due))
                    next = it;
            if (next == jobs.end())
                break;
            // The job leaves the vector before it runs, since running it may call after() and
            // reallocate jobs.
            Job job = std::move(*next);
            jobs.erase(next);
            wall = wall.addMSecs(
                std::chrono::duration_cast<std::chrono::milliseconds>(job.due - steady).count());
            steady = job.due;
            // Cancelled jobs and jobs whose context was destroyed are removed without running, but
            // time still advances to their due point.
            if (!job.handle->isCancelled() && job.context)
                job.run();
        }
        wall = wall.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(target - steady).count());
        steady = target;
    }

    QDateTime wall = QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15, 250), Qt::UTC);
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};

private:
    struct Job {
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<DelayedJob> handle;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::vector<Job> jobs;
};
