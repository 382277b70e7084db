#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

class Clock;
class DelayedJob;
class Notifier;

// Keeps a busy channel from flooding the desktop: per channel (or
// conversation) at most kPerWindow notifications in any kWindow; what comes
// on top is held and posted as one summary ("4 more messages") when the
// window allows again.
class NotificationThrottle {
public:
    static constexpr int kPerWindow = 3;
    static constexpr std::chrono::milliseconds kWindow{60000};

    NotificationThrottle(Clock &clock, Notifier &notifier, QObject *context);
    ~NotificationThrottle();

    void post(const QString &key, const QString &title, const QString &body);

private:
    struct Source {
        std::deque<std::chrono::steady_clock::time_point> posted; // within the window
        int held = 0;
        QString heldTitle;
        std::shared_ptr<DelayedJob> summary;
    };

    void forgetOld(Source &source) const;
    void show(Source &source, const QString &title, const QString &body);
    void postSummary(const QString &key);

    Clock &m_clock;
    Notifier &m_notifier;
    QPointer<QObject> m_context;
    QHash<QString, Source> m_sources;
};
