#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// A delayed job that can be cancelled before it runs.
class DelayedJob {
public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

// Time as the session store, the socket and the application state see it:
// the wall clock for timestamps, a steady clock for throttles, and delayed
// jobs on the main thread. Tests put a manual clock in its place.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime utcNow() const = 0;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    // Runs job after delay on the main thread unless the returned handle is
    // cancelled first or context is destroyed.
    virtual std::shared_ptr<DelayedJob> after(std::chrono::milliseconds delay, QObject *context,
                                              std::function<void()> job) = 0;
};

// The real clock, with Qt timers.
class SystemClock : public Clock {
public:
    QDateTime utcNow() const override { return QDateTime::currentDateTimeUtc(); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::now();
    }
    std::shared_ptr<DelayedJob> after(std::chrono::milliseconds delay, QObject *context,
                                      std::function<void()> job) override;
};
