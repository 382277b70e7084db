#pragma once

#include <QString>

// Posts desktop notifications. Every notification carries a fresh identifier
// so that none replaces another; whether it is shown is up to the desktop.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString &id, const QString &title, const QString &body) = 0;
};
