#pragma once

#include "core/APIClient.h"
#include "core/Clock.h"
#include "core/KeychainStore.h"
#include "core/Session.h"
#include "core/Wire.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Owns the user's session: signs in, registers, restores the saved session at
// start, renews the access token before it expires, signs out, and carries
// the profile changes. Owns the one APIClient (api()). Operations never
// throw: failures land in `error`. Main thread only.
class AuthStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Session> session READ session NOTIFY sessionChanged)
    Q_PROPERTY(std::optional<Profile> profile READ profile NOTIFY profileChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
public:
    // Without a backend, sessions go to the system credential store; without
    // a clock, the renewal runs on the system clock.
    explicit AuthStore(std::unique_ptr<SecretBackend> backend = nullptr, QObject *parent = nullptr,
                       Clock *clock = nullptr);
    ~AuthStore() override;

    const std::optional<Session> &session() const { return m_session; }
    const std::optional<Profile> &profile() const { return m_profile; }
    bool isRestoring() const { return m_isRestoring; }
    const std::optional<QString> &error() const { return m_error; }
    // The sign-in screen's mode switch dismisses the last error.
    void clearError() { setError(std::nullopt); }

    APIClient *api() const { return m_api; }
    KeychainStore *keychain() const { return m_keychain; }

    // Loads the saved session and validates it against the service.
    QCoro::Task<void> restore();
    QCoro::Task<void> login(QString serverURL, QString email, QString password);
    // Creates an account, then signs in with it.
    QCoro::Task<void> registerAccount(QString serverURL, QString username, QString email,
                                      QString password);
    QCoro::Task<void> logout();
    QCoro::Task<void> updateProfile(QString displayName);
    QCoro::Task<void> uploadAvatar(QByteArray data, QString filename, QString mime);
    // Immediate locally; the request runs in the background.
    void setStatus(const QString &status);
    // Forgets the session locally (no network).
    void clear();
    // (Re)arms the token renewal for an ISO-8601 expiry.
    void scheduleRefresh(const std::optional<QString> &expiresAt);

    // When the armed renewal will run, if one is armed.
    std::optional<QDateTime> nextRefreshAt() const { return m_refreshAt; }
    // How long the renewal timer waits this leg (a far expiry takes several legs).
    std::optional<std::chrono::milliseconds> armedWait() const;
    // What the renewal timer runs when it fires.
    QCoro::Task<void> renewNow();

    // The strict RFC 3339 date-time (no fractional seconds), or absent.
    static std::optional<QDateTime> parseInternetDateTime(const QString &text);
    // Seconds until the renewal: one minute before expiry, at least 30 s ahead.
    static std::optional<qint64> refreshDelaySeconds(const QString &expiresAt,
                                                     const QDateTime &now);

signals:
    void sessionChanged();
    void profileChanged();
    void isRestoringChanged();
    void errorChanged();

private:
    void setSession(std::optional<Session> session);
    void setProfile(std::optional<Profile> profile);
    void setError(std::optional<QString> error);
    void setRestoring(bool restoring);
    void persist();
    void armTimer();
    void onRefreshDue();
    QCoro::Task<std::optional<Profile>> fetchProfile();
    void applyUnpublishedRefresh(Session &session);

    APIClient *m_api;
    KeychainStore *m_keychain;
    std::optional<Session> m_session;
    std::optional<Profile> m_profile;
    bool m_isRestoring = true;
    std::optional<QString> m_error;
    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock;
    std::shared_ptr<DelayedJob> m_refreshJob;
    std::optional<std::chrono::milliseconds> m_armedWait;
    std::optional<QDateTime> m_refreshAt;
    std::optional<AuthResponse> m_unpublishedRefresh;
};
