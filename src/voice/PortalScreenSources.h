#pragma once

#include "voice/ScreenSources.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class PortalSession;
class QSettings;

// Wayland: the desktop portal's screen-cast dialog (org.freedesktop.portal.
// ScreenCast) is the picker. list() opens a portal session, lets the user
// choose one display or window there and answers with that one source, which
// carries the PipeWire remote the portal opened for it. The portal's restore
// token is kept in the settings ("screenCastRestoreToken") so that the next
// share can skip the dialog where the desktop allows it.
//
// Answers: a chosen source; an empty listing when the user cancelled (not an
// error); else an error whose message is the text for the user, empty when
// the desktop refused without saying why.
class PortalScreenSources : public ScreenSourceLister {
public:
    // `settings` (owned) keeps the restore token.
    PortalScreenSources(QDBusConnection bus, std::unique_ptr<QSettings> settings);
    ~PortalScreenSources() override;

    bool hasPermission() const override { return true; }
    void requestPermission() override {}
    QCoro::Task<MediaResult<ScreenListing>> list() override;
    bool choosesItself() const override { return true; }
    // The desktop ending the portal session of `source` (Closed).
    void whenEnded(const ScreenCaptureSource &source, std::function<void()> ended) override;

    static QString noPortalText();
    static QString noScreenCastText();
    static QString noStreamText();

private:
    struct Capabilities {
        uint version = 0;
        uint sourceTypes = 0;
        uint cursorModes = 0;
    };
    // Each step answers nothing when this object went away meanwhile.
    QCoro::Task<std::optional<MediaResult<Capabilities>>> capabilities();
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);
    struct Answer {
        uint code = 0; // PortalRequest::Answer
        QVariantMap results;
    };
    // Sends a request and waits for the portal's answer; none when the call
    // itself failed, the portal left the bus or this object went away.
    QCoro::Task<std::optional<Answer>> request(const QString &method, QVariantList arguments,
                                               QVariantMap options);
    QDBusMessage portalCall(const QString &method) const;
    void closeSession(const QString &session) const;
    QString newToken();
    QList<PortalSession *> sessions() const;
    void forgetReleasedSessions();

    QDBusConnection m_bus;
    std::unique_ptr<QSettings> m_settings;
    // Parent of the requests and watchers in flight and of the sessions that
    // shares use: when this lister goes, they go, and the waiting steps stop
    // without touching it.
    std::unique_ptr<QObject> m_context;
    quint64 m_tokens = 0;
};
