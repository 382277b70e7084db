#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>

// A value that arrives later, awaited once: the room completes it from a
// signalling or media event, a timer completes it with a fallback. The waiting
// coroutine resumes as a queued call on `context`'s thread, never inside the
// event that completed it; if `context` is gone by then it stays suspended.
template <class T> class Completion {
public:
    explicit Completion(QObject *context) : m_context(context) {}
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    static std::shared_ptr<Completion> make(QObject *context)
    {
        return std::make_shared<Completion>(context);
    }

    bool isDone() const { return m_value.has_value(); }

    void complete(T value)
    {
        if (m_value)
            return;
        m_value = std::move(value);
        const std::coroutine_handle<> waiting = std::exchange(m_waiting, {});
        QObject *context = m_context.data();
        if (waiting && context)
            QMetaObject::invokeMethod(
                context, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }

    // Completes with `fallback` after `ms` unless done before.
    void expireAfter(int ms, T fallback, const std::shared_ptr<Completion> &self)
    {
        std::weak_ptr<Completion> weak = self;
        QTimer::singleShot(ms, m_context, [weak, fallback]() mutable {
            if (auto c = weak.lock())
                c->complete(std::move(fallback));
        });
    }

    // co_await completion->value(). The awaiter only points here (QCoro may
    // copy what is awaited); the caller keeps the completion alive.
    struct Awaiter {
        Completion *completion;
        bool await_ready() const { return completion->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiting) { completion->m_waiting = waiting; }
        T await_resume() const { return *completion->m_value; }
    };
    Awaiter value() { return Awaiter{this}; }

private:
    QPointer<QObject> m_context;
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiting;
};
