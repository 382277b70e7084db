#pragma once

#include "state/Notifier.h"

#include <QObject>

// Notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Calls are asynchronous
// and never wait for the service; without a bus or a service nothing happens.
class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

public:
    explicit DBusNotifier(QObject *parent = nullptr);

    void notify(const QString &id, const QString &title, const QString &body) override;

    // Body text for a service that may or may not read markup in bodies.
    static QString bodyFor(const QString &plain, bool serviceReadsMarkup);

signals:
    // The service has answered which features it has (whether it reads markup).
    void capabilitiesKnown();

private:
    // Until the service has said otherwise, assume it reads markup, so that
    // a "<" in someone's message can never become markup.
    bool m_serviceReadsMarkup = true;
};
