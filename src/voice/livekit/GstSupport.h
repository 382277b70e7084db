#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <gst/gst.h>

#include <functional>

namespace gstsupport {

// Initialises GStreamer once for the process; false (with the reason) when
// the elements the engine needs are missing.
bool ensureInitialized(QString *missing = nullptr);

// Runs `work` on the thread of `context` (the main thread for our objects)
// as a queued call. GStreamer calls back on its streaming threads; this is
// how every such event reaches our state. If `context` is destroyed before
// the call runs, the call is dropped.
inline void postTo(QObject *context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// The same for a streaming thread that must not touch `target` itself: the
// weak pointer (made on the main thread) is checked there before `work` runs.
template <class T, class F> void postWeak(const QPointer<T> &target, F work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, work = std::move(work)]() mutable {
            if (target)
                work(target.data());
        },
        Qt::QueuedConnection);
}

// Makes an element or returns null; `name` may be empty.
GstElement *make(const char *factory, const char *name = nullptr);

// Adds the elements to `bin`, links them in order and brings them to the
// PLAYING state. False if one is missing or a link fails.
bool addChain(GstBin *bin, std::initializer_list<GstElement *> chain);
bool addChain(GstBin *bin, const QList<GstElement *> &chain);

// Sets the elements to NULL and removes them from `bin`.
void removeChain(GstBin *bin, std::initializer_list<GstElement *> chain);

QString toQString(const gchar *text);

} // namespace gstsupport
