/*
 * Tracks one portal request. The constructor subscribes to Response at the path predicted from the
 * bus name and token, and a service watcher ends the request if the portal leaves the bus.
 * Whichever comes first sets the state and emits done().
 */
#include "voice/PortalRequest.h"

#include <QDBusServiceWatcher>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");

} // namespace

PortalRequest::PortalRequest(QDBusConnection bus, const QString &token, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_token(token)
{
    auto *watcher =
        new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalRequest::onPortalGone);
    m_path = pathFor(m_bus, token);
    listenAt(m_path);
}

QString PortalRequest::pathFor(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService().mid(1); // ":1.42" → "1_42"
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    // For base service ":1.42" and token "t1" this gives
    // /org/freedesktop/portal/desktop/request/1_42/t1.
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void PortalRequest::alsoListenAt(const QString &path)
{
    // Only a path that differs from the predicted one needs a second subscription.
    if (path != m_path)
        listenAt(path);
}

void PortalRequest::listenAt(const QString &path)
{
    m_bus.connect(kService, path, QStringLiteral("org.freedesktop.portal.Request"),
                  QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::onResponse(uint answer, const QVariantMap &results)
{
    // Any Response or departure after the first outcome is ignored, so done() fires at most once
    // and the stored answer never changes.
    if (isDone())
        return;
    m_answered = true;
    m_answer = answer;
    m_results = results;
    emit done();
}

void PortalRequest::onPortalGone()
{
    if (isDone())
        return;
    m_portalGone = true;
    emit done();
}
