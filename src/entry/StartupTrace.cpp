/*
 * Measures the time to the first painted message rows, but only when info logging is on for the
 * "corvalen.startup" category. An application-wide event filter sees every event, waits for a
 * paint of a message list's viewport that has rows, writes one log line on a later event-loop
 * turn, then removes and deletes itself. The timer is held by reference, so it must stay alive
 * until that line is written.
 */
#include "StartupTrace.h"

#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLoggingCategory>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcStartup, "corvalen.startup", QtWarningMsg)

class FirstRowsWatcher : public QObject {
public:
    explicit FirstRowsWatcher(const QElapsedTimer &sinceStart) : m_sinceStart(sinceStart) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The flag stops further paints from scheduling a second report before the queued job has
        // run.
        if (m_told || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        // The paint goes to the list's viewport widget, not to the list itself, so the list is
        // found as the viewport's parent.
        auto *list = qobject_cast<MessageListView *>(watched->parent());
        if (!list || list->viewport() != watched || list->model()->rowCount() == 0)
            return false;
        m_told = true;
        // Told once the paint event has been handled, then the watch ends.
        QTimer::singleShot(0, this, [this, rows = list->model()->rowCount()] {
            qCInfo(lcStartup, "first message rows painted after %lld ms (%d rows)",
                   static_cast<long long>(m_sinceStart.elapsed()), rows);
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
        });
        // The event is never consumed: the paint always goes through.
        return false;
    }

private:
    const QElapsedTimer &m_sinceStart;
    bool m_told = false;
};

} // namespace

void StartupTrace::install(const QElapsedTimer &sinceStart)
{
    if (!lcStartup().isInfoEnabled())
        return;
    auto *watcher = new FirstRowsWatcher(sinceStart);
    watcher->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}
