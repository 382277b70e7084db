#pragma once

#include "state/Notifier.h"

#include <QList>

// Keeps every notification instead of showing it (tests, headless use).
class RecordingNotifier : public Notifier {
public:
    struct Entry {
        QString id;
        QString title;
        QString body;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    void notify(const QString &id, const QString &title, const QString &body) override
    {
        entries.append({id, title, body});
    }

    QList<Entry> entries;
};
