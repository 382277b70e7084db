#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// One screen-cast session of the desktop portal, watched for the desktop
// ending it on its own (the user pressing "stop sharing" in the desktop's
// indicator): the portal then emits Closed at the session's path. Only the
// portal's own signal at this session's path counts. The share is known by
// its PipeWire remote, held weakly: once the share released the remote, a
// late Closed concerns nobody.
class PortalSession : public QObject {
    Q_OBJECT
public:
    PortalSession(QDBusConnection bus, const QString &path, QObject *parent = nullptr);

    // Set when the desktop closed the session; read by whoever would close
    // it from our side (possibly on another thread), so it is not closed twice.
    std::shared_ptr<const std::atomic_bool> closedFlag() const { return m_closed; }

    void setRemote(const std::shared_ptr<const int> &remote)
    {
        m_remote = remote;
        m_hadRemote = true;
    }
    bool hasRemote() const { return m_hadRemote; }
    bool serves(const std::shared_ptr<const int> &remote) const;
    // The share had its remote and let it go.
    bool isReleased() const;

    // Calls `ended` once when the desktop closes the session (at the next
    // turn of the event loop when it already did), unless the share released
    // the remote first.
    void whenClosed(std::function<void()> ended);

private slots:
    void onClosed(const QVariantMap &details);

private:
    std::shared_ptr<std::atomic_bool> m_closed = std::make_shared<std::atomic_bool>(false);
    std::weak_ptr<const int> m_remote;
    bool m_hadRemote = false;
    std::vector<std::function<void()>> m_ended;
};
