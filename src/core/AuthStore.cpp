/*
 * Keeps the signed-in session. It restores the session from the keychain, signs in, registers and
 * signs out through APIClient, and publishes changes through setSession and setProfile with their
 * signals, saving the session back after edits. A timer chain renews the access token shortly
 * before expiry, and each renewal schedules the next from the new expiry. Renewals APIClient makes
 * on its own arrive through onTokensRefreshed and are merged into the session, or held in
 * m_unpublishedRefresh until login publishes one. Coroutines check a QPointer after awaits, since
 * the store may be destroyed while a request is pending.
 */
#include "core/AuthStore.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <climits>

namespace {

const QString kMePath = QStringLiteral("/api/v1/users/me");
// A Qt timer waits at most INT_MAX ms (~24.8 days); longer waits re-arm.
constexpr qint64 kLongestWaitMs = 24LL * 24 * 3600 * 1000;

QString displayNameOf(const Profile &profile)
{
    return profile.displayName.value_or(profile.username);
}

} // namespace

// Without an injected clock, a SystemClock owned through m_ownClock is used; an injected clock is
// only pointed to, not owned.
AuthStore::AuthStore(std::unique_ptr<SecretBackend> backend, QObject *parent, Clock *clock)
    : QObject(parent), m_api(new APIClient(this)),
      m_keychain(new KeychainStore(std::move(backend), this)),
      m_ownClock(clock ? nullptr : std::make_unique<SystemClock>()),
      m_clock(clock ? clock : m_ownClock.get())
{
    // The callbacks capture a QPointer, so one that runs after the store is gone does nothing.
    QPointer<AuthStore> weak(this);
    m_api->onTokensRefreshed = [weak](const AuthResponse &answer) {
        if (!weak)
            return;
        if (!weak->m_session) {
            // Renewed before a session is published (during restore or
            // sign-in): remembered so that the session gets the live tokens.
            weak->m_unpublishedRefresh = answer;
            return;
        }
        // Edits a copy so setSession compares it with the old value and emits sessionChanged, then
        // saves the renewed tokens.
        Session session = *weak->m_session;
        session.accessToken = answer.accessToken;
        session.refreshToken = answer.refreshToken;
        session.expiresAt = answer.expiresAt;
        weak->setSession(session);
        weak->persist();
    };
    // A final credential rejection ends the session as a sign-out does, including the saved copy.
    m_api->onUnauthorized = [weak] {
        if (weak)
            weak->clear();
    };
}

AuthStore::~AuthStore()
{
    // Stops a pending refresh timer so its callback cannot run on a destroyed store.
    if (m_refreshJob)
        m_refreshJob->cancel();
}

void AuthStore::setSession(std::optional<Session> session)
{
    if (session == m_session)
        return;
    m_session = std::move(session);
    emit sessionChanged();
}

// Unlike the other setters, this emits even when the value is unchanged.
void AuthStore::setProfile(std::optional<Profile> profile)
{
    m_profile = std::move(profile);
    emit profileChanged();
}

void AuthStore::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void AuthStore::setRestoring(bool restoring)
{
    if (restoring == m_isRestoring)
        return;
    m_isRestoring = restoring;
    emit isRestoringChanged();
}

void AuthStore::persist()
{
    if (m_session)
        m_keychain->save(m_session->toJson());
}

// Copies a renewal that arrived before publication into the session about to be published, then
// forgets it so it applies once.
void AuthStore::applyUnpublishedRefresh(Session &session)
{
    if (!m_unpublishedRefresh)
        return;
    session.accessToken = m_unpublishedRefresh->accessToken;
    session.refreshToken = m_unpublishedRefresh->refreshToken;
    session.expiresAt = m_unpublishedRefresh->expiresAt;
    m_unpublishedRefresh.reset();
}

QCoro::Task<std::optional<Profile>> AuthStore::fetchProfile()
{
    auto profile = co_await m_api->get<Profile>(kMePath);
    // Every failure, transport ones included, collapses to no profile; callers cannot tell why.
    if (!profile)
        co_return std::nullopt;
    co_return std::move(profile).value();
}

QCoro::Task<void> AuthStore::restore()
{
    QPointer<AuthStore> self(this);
    setRestoring(true);
    setError(std::nullopt);
    const auto bytes = co_await m_keychain->load();
    if (!self)
        co_return;
    // A missing or unreadable keychain entry ends restoring with no session and no error.
    const auto stored = bytes ? Session::fromJson(*bytes) : std::nullopt;
    if (!stored) {
        setRestoring(false);
        co_return;
    }

    m_unpublishedRefresh.reset();
    m_api->configure(stored->serverURL, stored->accessToken, stored->refreshToken);
    // The saved session opens the window at once, with what was seen last,
    // instead of waiting for the network; the server judges it below, and a
    // refused one is cleared then like any other. Without a network the
    // window stays open and the judgement waits for the next answer.
    setSession(*stored);
    scheduleRefresh(stored->expiresAt);
    setRestoring(false);
    auto profile = co_await m_api->get<Profile>(kMePath);
    if (!self)
        co_return;
    // Signed out (or signed in anew) while the profile was on its way.
    if (!m_session || m_session->userId != stored->userId ||
        m_session->serverURL != stored->serverURL)
        co_return;
    if (!profile) {
        // Any failure other than a transport one clears the session; an unreachable server keeps
        // it for a later judgement.
        if (!profile.error().isTransport())
            clear();
        co_return;
    }

    Session session = *m_session; // renewed tokens included
    session.displayName = displayNameOf(profile.value());
    session.avatarUrl = profile->avatarUrl;
    // A profile without manualStatus keeps the status already in the session.
    if (profile->manualStatus)
        session.manualStatus = *profile->manualStatus;
    setProfile(std::move(profile).value());
    setSession(session);
    persist();
}

QCoro::Task<void> AuthStore::login(QString serverURL, QString email, QString password)
{
    QPointer<AuthStore> self(this);
    setError(std::nullopt);
    auto auth = co_await m_api->login(serverURL, email, password);
    if (!self)
        co_return;
    if (!auth) {
        setError(auth.error().message);
        co_return;
    }
    // Drops renewals held from earlier, so only one made during the profile fetch below can reach
    // the new session.
    m_unpublishedRefresh.reset();
    const std::optional<Profile> profile = co_await fetchProfile();
    if (!self)
        co_return;

    Session session;
    session.serverURL = serverURL;
    session.accessToken = auth->accessToken;
    session.refreshToken = auth->refreshToken;
    session.userId = auth->userId;
    session.username = auth->username;
    session.role = auth->role;
    session.expiresAt = auth->expiresAt;
    session.manualStatus = QStringLiteral("online");
    if (profile) {
        session.displayName = displayNameOf(*profile);
        session.avatarUrl = profile->avatarUrl;
        session.manualStatus = profile->manualStatus.value_or(QStringLiteral("online"));
    }
    // If the profile fetch renewed the tokens, the newer pair replaces the one from the sign-in
    // answer.
    applyUnpublishedRefresh(session);
    setProfile(profile);
    setSession(session);
    persist();
    scheduleRefresh(session.expiresAt);
}

QCoro::Task<void> AuthStore::registerAccount(QString serverURL, QString username, QString email,
                                             QString password)
{
    QPointer<AuthStore> self(this);
    setError(std::nullopt);
    // Registration goes out without tokens; login() reconfigures the client for the same server
    // afterwards.
    m_api->configure(serverURL, std::nullopt, std::nullopt);
    const QJsonObject body{{QStringLiteral("username"), username},
                           {QStringLiteral("email"), email},
                           {QStringLiteral("password"), password}};
    auto answer =
        co_await m_api->send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"), body);
    if (!self)
        co_return;
    if (!answer) {
        setError(answer.error().message);
        co_return;
    }
    co_await login(serverURL, email, password);
}

QCoro::Task<void> AuthStore::logout()
{
    QPointer<AuthStore> self(this);
    // Without a session there is no refresh token to send, so only local state is cleared.
    if (!m_session) {
        clear();
        co_return;
    }
    const QJsonObject body{{QStringLiteral("refresh_token"), m_session->refreshToken}};
    // The outcome does not matter: the session ends here either way.
    (void)co_await m_api->send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"), body);
    if (self)
        clear();
}

QCoro::Task<void> AuthStore::updateProfile(QString displayName)
{
    QPointer<AuthStore> self(this);
    setError(std::nullopt);
    const QJsonObject body{{QStringLiteral("display_name"), displayName}};
    auto answer = co_await m_api->send(QStringLiteral("PUT"), kMePath, body);
    if (!self)
        co_return;
    if (!answer) {
        setError(answer.error().message);
        co_return;
    }
    // The server accepted the name; the local copy changes only if a session still exists.
    if (m_session) {
        Session session = *m_session;
        session.displayName = displayName;
        setSession(session);
        persist();
    }
}

QCoro::Task<void> AuthStore::uploadAvatar(QByteArray data, QString filename, QString mime)
{
    QPointer<AuthStore> self(this);
    setError(std::nullopt);
    auto answer = co_await m_api->upload<AvatarUpload>(kMePath + QStringLiteral("/avatar"), data,
                                                       filename, mime, QStringLiteral("avatar"));
    if (!self)
        co_return;
    if (!answer) {
        setError(answer.error().message);
        co_return;
    }
    if (!m_session)
        co_return;
    Session session = *m_session;
    session.avatarUrl = answer->avatarUrl;
    setSession(session);
    persist();
    // Refetches so the profile carries the new avatar; a failed fetch sets the profile to none.
    auto profile = co_await fetchProfile();
    if (self)
        setProfile(profile);
}

void AuthStore::setStatus(const QString &status)
{
    // The local status changes and is saved first; the request's answer is not awaited, so a
    // failed request leaves the local status in place.
    if (!m_session)
        return;
    Session session = *m_session;
    session.manualStatus = status;
    setSession(session);
    persist();
    const QJsonObject body{{QStringLiteral("status"), status}};
    m_api->send(QStringLiteral("PUT"), kMePath + QStringLiteral("/status"), body);
}

void AuthStore::clear()
{
    // Turns renewal off so no timer renews the tokens of a session that is gone.
    scheduleRefresh(std::nullopt);
    setSession(std::nullopt);
    if (m_profile)
        setProfile(std::nullopt);
    m_keychain->remove();
}

void AuthStore::scheduleRefresh(const std::optional<QString> &expiresAt)
{
    // Every call starts from no timer and no target, so a missing or unparsable expiry leaves
    // renewal off.
    if (m_refreshJob)
        m_refreshJob->cancel();
    m_refreshJob.reset();
    m_armedWait.reset();
    m_refreshAt.reset();
    if (!expiresAt)
        return;
    const QDateTime now = m_clock->utcNow();
    const auto delay = refreshDelaySeconds(*expiresAt, now);
    if (!delay)
        return;
    // Keeps an absolute target so each timer leg measures what is left on the clock at that
    // moment.
    m_refreshAt = now.addSecs(*delay);
    armTimer();
}

void AuthStore::armTimer()
{
    if (!m_refreshAt)
        return;
    // Clamped to zero for a past target and capped at kLongestWaitMs: 30 days left gives a 24-day
    // leg, then onRefreshDue arms the remaining 6.
    const qint64 remaining = std::max<qint64>(0, m_clock->utcNow().msecsTo(*m_refreshAt));
    m_armedWait = std::chrono::milliseconds(std::min(remaining, kLongestWaitMs));
    m_refreshJob = m_clock->after(*m_armedWait, this, [this] { onRefreshDue(); });
}

void AuthStore::onRefreshDue()
{
    m_refreshJob.reset();
    m_armedWait.reset();
    if (!m_refreshAt)
        return;
    // An early wake after a capped leg: arm again for the rest.
    if (m_clock->utcNow() < *m_refreshAt) {
        armTimer(); // a long wait in several legs
        return;
    }
    renewNow();
}

std::optional<std::chrono::milliseconds> AuthStore::armedWait() const
{
    return m_armedWait;
}

QCoro::Task<void> AuthStore::renewNow()
{
    QPointer<AuthStore> self(this);
    // The timer stays off during the request and after a failure; success schedules from the new
    // expiry.
    scheduleRefresh(std::nullopt);
    auto answer = co_await m_api->refreshAccessToken();
    if (self && answer)
        scheduleRefresh(answer->expiresAt);
}

std::optional<QDateTime> AuthStore::parseInternetDateTime(const QString &text)
{
    // Only whole seconds with Z or a ±hh:mm offset match; fractions or a lowercase t fail.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // QDate and QTime reject out-of-range fields such as month 13 or hour 24.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 offset = 0;
    // Group 7 is the Z; without it the sign and offset groups matched, e.g. +02:00 gives 7200 s.
    if (!match.hasCaptured(7)) {
        const int hours = number(9);
        const int minutes = number(10);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60;
        if (match.capturedView(8) == QLatin1String("-"))
            offset = -offset;
    }
    // The wall time read as UTC, moved back by the offset: 10:00+02:00 becomes 08:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

std::optional<qint64> AuthStore::refreshDelaySeconds(const QString &expiresAt, const QDateTime &now)
{
    const auto expiry = parseInternetDateTime(expiresAt);
    if (!expiry)
        return std::nullopt;
    // Renews 60 s before expiry but never sooner than 30 s from now: 900 s left gives 840, while
    // 45 s left or a past expiry gives 30.
    return std::max<qint64>(now.secsTo(*expiry) - 60, 30);
}
