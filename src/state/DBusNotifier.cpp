#include "state/DBusNotifier.h"

#include "text/RemoteText.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DBusNotifier::DBusNotifier(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isValid())
            m_serviceReadsMarkup = reply.value().contains(QStringLiteral("body-markup"));
        w->deleteLater();
        emit capabilitiesKnown();
    });
}

QString DBusNotifier::bodyFor(const QString &plain, bool serviceReadsMarkup)
{
    return serviceReadsMarkup ? plain.toHtmlEscaped() : plain;
}

void DBusNotifier::notify(const QString &id, const QString &title, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    // Our own identifier travels along for anyone who wants to correlate;
    // replaces_id 0 asks the service for a new notification every time.
    hints.insert(QStringLiteral("x-corvalen-id"), id);
    // Names and bodies are other people's text: no direction overrides, and
    // no markup for a service that reads it.
    call << QStringLiteral("Corvalen") << uint(0) << QString() << RemoteText::line(title)
         << bodyFor(RemoteText::shown(body), m_serviceReadsMarkup) << QStringList() << hints
         << int(-1);
    // Fire and forget: an absent service is ignored.
    bus.asyncCall(call);
}
