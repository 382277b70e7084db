/*
 * Keeps the session secret in the system credential store through QtKeychain, and in the per-user
 * settings file when that store is disabled or a write fails. KeychainStore serializes save(),
 * load() and remove() with a ticket queue: each one takes a ticket in waitTurn(), makes its
 * backend calls and then lets the next one through with endTurn(). A shared alive flag lets
 * coroutines that resume after the store is destroyed return without touching it. The backend is
 * chosen once, at construction. With no profile in effect, nothing is stored in either place.
 */
#include "core/KeychainStore.h"

#include "core/AppProfile.h"
#include "core/SignalOrDestroyed.h"
#include "core/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace {

// Read and write for the owner only, with no access for group or others.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Jobs are deleted by us once their result has been read. They are also
// children of their backend, so a backend destroyed mid-operation takes its
// jobs along; the waiting coroutine then resumes with the job gone.
template <class Job> struct JobHandle {
    QPointer<Job> job;
    // Auto-delete is turned off so the job survives its finished signal and its error and data can
    // still be read; the destructor deletes it later.
    JobHandle(const QString &service, QObject *owner) : job(new Job(service, owner))
    {
        job->setAutoDelete(false);
    }
    JobHandle(const JobHandle &) = delete;
    JobHandle &operator=(const JobHandle &) = delete;
    ~JobHandle()
    {
        if (job)
            job->deleteLater();
    }
    Job *operator->() const { return job.data(); }

    // Starts the job; false when it was destroyed before it finished.
    QCoro::Task<bool> run()
    {
        QPointer<Job> started = job;
        started->start();
        co_return co_await SignalOrDestroyed(started.data(), &QKeychain::Job::finished,
                                             Qt::QueuedConnection);
    }
};

} // namespace

// m_jobs is the parent of every job, so destroying the backend also destroys any job still
// running.
QtKeychainBackend::QtKeychainBackend(QString service, QString key)
    : m_service(std::move(service)), m_key(std::move(key)), m_jobs(std::make_unique<QObject>())
{
}

QCoro::Task<bool> QtKeychainBackend::write(QByteArray data)
{
    JobHandle<QKeychain::WritePasswordJob> job(m_service, m_jobs.get());
    job->setKey(m_key);
    job->setBinaryData(data);
    const bool finished = co_await job.run();
    // True only if the job finished and reported no error.
    co_return finished && job->error() == QKeychain::NoError;
}

QCoro::Task<std::optional<QByteArray>> QtKeychainBackend::read()
{
    JobHandle<QKeychain::ReadPasswordJob> job(m_service, m_jobs.get());
    job->setKey(m_key);
    if (!co_await job.run() || job->error() != QKeychain::NoError)
        co_return std::nullopt;
    // An empty entry is returned as a value; load() then treats it like a missing one.
    co_return job->binaryData();
}

QCoro::Task<void> QtKeychainBackend::remove()
{
    JobHandle<QKeychain::DeletePasswordJob> job(m_service, m_jobs.get());
    job->setKey(m_key);
    // Failures are ignored, including the case where there was no entry to delete.
    co_await job.run();
}

namespace {

std::optional<QString> profileInEffect()
{
    auto profile = AppProfile::fromEnvironment();
    if (!profile)
        return std::nullopt;
    return *profile;
}

// A store for a refused profile name: holds nothing, finds nothing.
class NoSecretBackend : public SecretBackend {
public:
    QCoro::Task<bool> write(QByteArray) override { co_return false; }
    QCoro::Task<std::optional<QByteArray>> read() override { co_return std::nullopt; }
    QCoro::Task<void> remove() override { co_return; }
};

// A missing profile takes precedence over an injected backend; an injected one takes precedence
// over the QtKeychain default.
std::unique_ptr<SecretBackend> backendFor(std::unique_ptr<SecretBackend> given,
                                          const std::optional<QString> &profile,
                                          const QString &service)
{
    if (!profile)
        return std::make_unique<NoSecretBackend>();
    if (given)
        return given;
    return std::make_unique<QtKeychainBackend>(service, KeychainStore::itemKey(*profile));
}

} // namespace

KeychainStore::KeychainStore(std::unique_ptr<SecretBackend> backend, QObject *parent,
                             const QString &service)
    : QObject(parent), m_profile(profileInEffect()),
      m_backend(backendFor(std::move(backend), m_profile, service))
{
}

// Example: the profile "work" gives "session-work", and an empty profile gives "session".
QString KeychainStore::itemKey(const QString &profile)
{
    const QString key = QStringLiteral("session");
    return profile.isEmpty() ? key : key + QLatin1Char('-') + profile;
}

// Example: the profile "work" gives "corvalen.mac.session-work".
QString KeychainStore::fallbackKey(const QString &profile)
{
    const QString key = QStringLiteral("corvalen.mac.session");
    return profile.isEmpty() ? key : key + QLatin1Char('-') + profile;
}

KeychainStore::~KeychainStore()
{
    // Operations waiting on the backend end when it goes, without touching
    // this store.
    *m_alive = false;
    // The flag is cleared before the reset, because destroying the backend ends its jobs and
    // resumes their coroutines, which must then see the store as gone.
    m_backend.reset();
}

bool KeychainStore::keychainDisabled()
{
    // Only the exact value "1" disables the credential store; "true" or "yes" do not.
    return qgetenv("CORVALEN_NO_KEYCHAIN") == "1";
}

QCoro::Task<bool> KeychainStore::waitTurn()
{
    // Tickets are handed out in call order, and a caller waits until m_serving reaches its ticket,
    // checking again on each turnAdvanced.
    const quint64 ticket = m_nextTicket++;
    while (m_serving != ticket) {
        if (!co_await SignalOrDestroyed(this, &KeychainStore::turnAdvanced, Qt::QueuedConnection))
            co_return false; // the store went first
    }
    co_return true;
}

void KeychainStore::endTurn()
{
    // Every path that got past waitTurn() must reach this call, or all later operations wait
    // forever; the early returns happen only once the store is destroyed.
    ++m_serving;
    emit turnAdvanced();
}

QCoro::Task<void> KeychainStore::save(QByteArray data)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!co_await waitTurn())
        co_return;
    bool written = false;
    if (!keychainDisabled()) {
        co_await m_backend->remove();
        // Each await may outlast the store, so alive is checked after each one, before any member
        // is touched.
        if (!*alive)
            co_return;
        written = co_await m_backend->write(data);
        if (!*alive)
            co_return;
    }
    if (m_profile) {
        // Once the credential store holds the session, no plaintext copy stays.
        if (written)
            removeFallback(fallbackKey(*m_profile));
        else
            saveFallback(data, fallbackKey(*m_profile));
        setUsesFallback(!written);
    }
    endTurn();
}

QCoro::Task<std::optional<QByteArray>> KeychainStore::load()
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!co_await waitTurn())
        co_return std::nullopt;
    std::optional<QByteArray> data;
    if (!keychainDisabled()) {
        data = co_await m_backend->read();
        if (!*alive)
            co_return std::nullopt;
    }
    // An empty credential entry counts as absent, and the settings file is tried instead.
    const bool fromKeychain = data && !data->isEmpty();
    if (m_profile && fromKeychain) {
        removeFallback(fallbackKey(*m_profile)); // a copy left from an earlier run
        setUsesFallback(false);
    } else if (m_profile) {
        data = loadFallback(fallbackKey(*m_profile));
        // Moved into the credential store when it takes it.
        bool moved = false;
        if (data && !data->isEmpty() && !keychainDisabled()) {
            moved = co_await m_backend->write(*data);
            if (!*alive)
                co_return std::nullopt;
            if (moved)
                removeFallback(fallbackKey(*m_profile));
        }
        // True only while a non-empty copy is still in the settings file.
        setUsesFallback(data && !data->isEmpty() && !moved);
    }
    endTurn();
    co_return data;
}

void KeychainStore::setUsesFallback(bool uses)
{
    if (m_usesFallback == uses)
        return;
    m_usesFallback = uses;
    emit usesFallbackChanged();
}

QString KeychainStore::fallbackNotice()
{
    if (keychainDisabled())
        return tr("Your sign-in is kept in a settings file readable only by you, because "
                  "CORVALEN_NO_KEYCHAIN is set. Unset it and restart Corvalen to keep it in the "
                  "system's credential store instead.");
    return tr("Your sign-in is kept in a settings file readable only by you, because the "
              "system's credential store is not available. Start a Secret Service such as "
              "GNOME Keyring or KWallet and restart Corvalen to move it there.");
}

QCoro::Task<void> KeychainStore::remove()
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!co_await waitTurn())
        co_return;
    // Unlike save() and load(), this runs even when CORVALEN_NO_KEYCHAIN disables the credential
    // store.
    co_await m_backend->remove();
    if (!*alive)
        co_return;
    if (m_profile)
        removeFallback(fallbackKey(*m_profile));
    setUsesFallback(false);
    endTurn();
}

QString KeychainStore::settingsFilePath()
{
    return UserSettings::open().fileName();
}

std::optional<QByteArray> KeychainStore::loadFallback(const QString &key)
{
    const QVariant value = UserSettings::open().value(key);
    // An absent key gives an invalid QVariant and so nullopt; a present one gives its bytes.
    if (!value.isValid())
        return std::nullopt;
    return value.toByteArray();
}

void KeychainStore::saveFallback(const QByteArray &data, const QString &key)
{
    // The file holds tokens: make it private before the bytes go in.
    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A missing file is created owner-only, so it never exists with wider permissions.
    if (!file.exists() && file.open(QIODevice::WriteOnly, kOwnerOnly))
        file.close();
    if (!file.setPermissions(kOwnerOnly))
        return; // never write tokens into a file others can read
    {
        QSettings settings = UserSettings::open();
        settings.setValue(key, data);
        settings.sync();
    }
    // sync() may rewrite the file, so the permissions are set again afterwards.
    QFile::setPermissions(path, kOwnerOnly);
}

void KeychainStore::removeFallback(const QString &key)
{
    QSettings settings = UserSettings::open();
    // When the key is absent nothing is removed and no sync is done.
    if (!settings.contains(key))
        return;
    settings.remove(key);
    settings.sync();
}
