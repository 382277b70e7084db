/*
 * Watches one portal session's Closed signal and holds its share's remote weakly. Callbacks from
 * whenClosed() run once on close, or on the next event-loop turn if it already closed, and are
 * skipped once the share released its remote.
 */
#include "voice/PortalSession.h"

#include <QMetaObject>

PortalSession::PortalSession(QDBusConnection bus, const QString &path, QObject *parent)
    : QObject(parent)
{
    // The service name makes the bus filter on the portal's owner: nobody
    // else can end our share by sending a look-alike signal.
    bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"), path,
                QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"), this,
                SLOT(onClosed(QVariantMap)));
}

bool PortalSession::serves(const std::shared_ptr<const int> &remote) const
{
    return remote && m_remote.lock() == remote;
}

bool PortalSession::isReleased() const
{
    // Before setRemote() the weak pointer is expired too; m_hadRemote keeps a session without a
    // share from counting as released.
    return m_hadRemote && m_remote.expired();
}

void PortalSession::whenClosed(std::function<void()> ended)
{
    if (!*m_closed) {
        m_ended.push_back(std::move(ended));
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, ended = std::move(ended)] {
            if (!isReleased())
                ended();
        },
        Qt::QueuedConnection);
}

void PortalSession::onClosed(const QVariantMap &)
{
    if (*m_closed)
        return;
    *m_closed = true;
    // Taking the list out ensures each callback runs at most once. The flag set just above tells
    // the remote's deleter not to close this session again.
    const auto ended = std::exchange(m_ended, {});
    if (isReleased())
        return;
    for (const auto &call : ended)
        call();
}
