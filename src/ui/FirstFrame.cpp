/*
 * Runs a job once, shortly after a window first paints. A watcher parented to the window listens
 * for the window's first exposure, and a kLatestMs timer sets the latest start. Whichever path
 * comes first schedules the job on a zero timer, only once.
 */
#include "ui/FirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstFrameWatcher : public QObject {
public:
    // Parented to the window, the watcher and its pending timers go away if the window is
    // destroyed first.
    FirstFrameWatcher(QWidget *window, std::function<void()> job)
        : QObject(window), m_job(std::move(job))
    {
        // Without a native window yet, only the timer can start the job.
        if (QWindow *handle = window->windowHandle()) {
            m_handle = handle;
            handle->installEventFilter(this);
        }
        QTimer::singleShot(FirstFrame::kLatestMs, this, &FirstFrameWatcher::schedule);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Seen before the window handles the expose; the zero timer fires
        // after it has painted.
        if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed())
            schedule();
        // Returning false lets the window still handle the expose.
        return false;
    }

private:
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        if (m_handle)
            m_handle->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            // The job is moved out before deleteLater, so it outlives the watcher, whose deletion
            // waits for the event loop.
            const std::function<void()> job = std::move(m_job);
            deleteLater();
            job();
        });
    }

    std::function<void()> m_job;
    QPointer<QWindow> m_handle;
    bool m_scheduled = false;
};

} // namespace

void FirstFrame::after(QWidget *window, std::function<void()> job)
{
    new FirstFrameWatcher(window->window(), std::move(job));
}
