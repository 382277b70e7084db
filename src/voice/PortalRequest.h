#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

// One request to the desktop portal. The portal answers a request with the
// Response signal of an object whose path follows from our bus name and the
// token we chose, so the subscription is made before the call goes out.
// A portal that leaves the bus ends every open request without an answer.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // The portal's answers (org.freedesktop.portal.Request).
    enum Answer : uint { Success = 0, Cancelled = 1, Failed = 2 };

    PortalRequest(QDBusConnection bus, const QString &token, QObject *parent = nullptr);

    const QString &token() const { return m_token; }
    // Answered, or ended by the portal leaving the bus (then without an answer).
    bool isDone() const { return m_answered || m_portalGone; }
    bool isAnswered() const { return m_answered; }
    uint answer() const { return m_answer; }
    const QVariantMap &results() const { return m_results; }

    // Also listens at `path` (portals before version 0.9 chose the path themselves).
    void alsoListenAt(const QString &path);

    // The path the portal uses for a request with `token` from `bus`.
    static QString pathFor(const QDBusConnection &bus, const QString &token);

signals:
    void done();

private slots:
    void onResponse(uint answer, const QVariantMap &results);
    void onPortalGone();

private:
    void listenAt(const QString &path);

    QDBusConnection m_bus;
    QString m_token;
    QString m_path;
    bool m_answered = false;
    bool m_portalGone = false;
    uint m_answer = Failed;
    QVariantMap m_results;
};
