#include "core/KeychainStore.h"

#include "core/AppProfile.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QSettings userSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvalen"),
                     QStringLiteral("Corvalen"));
}

// Jobs are deleted by us once their result has been read. They are also
// children of their backend, so a backend destroyed mid-operation takes its
// jobs along and the waiting coroutine is never resumed into freed objects.
template <class Job>
std::unique_ptr<Job, void (*)(QKeychain::Job *)> makeJob(const QString &service, QObject *owner)
{
    auto *job = new Job(service, owner);
    job->setAutoDelete(false);
    return {job, [](QKeychain::Job *j) { j->deleteLater(); }};
}

} // namespace

QtKeychainBackend::QtKeychainBackend(QString service, QString key)
    : m_service(std::move(service)), m_key(std::move(key)), m_jobs(std::make_unique<QObject>())
{
}

QCoro::Task<bool> QtKeychainBackend::write(QByteArray data)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, m_jobs.get());
    job->setKey(m_key);
    job->setBinaryData(data);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<std::optional<QByteArray>> QtKeychainBackend::read()
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, m_jobs.get());
    job->setKey(m_key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->binaryData();
}

QCoro::Task<void> QtKeychainBackend::remove()
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, m_jobs.get());
    job->setKey(m_key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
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

QString KeychainStore::itemKey(const QString &profile)
{
    const QString key = QStringLiteral("session");
    return profile.isEmpty() ? key : key + QLatin1Char('-') + profile;
}

QString KeychainStore::fallbackKey(const QString &profile)
{
    const QString key = QStringLiteral("corvalen.mac.session");
    return profile.isEmpty() ? key : key + QLatin1Char('-') + profile;
}

KeychainStore::~KeychainStore() = default;

bool KeychainStore::keychainDisabled()
{
    return qgetenv("CORVALEN_NO_KEYCHAIN") == "1";
}

QCoro::Task<void> KeychainStore::waitTurn()
{
    const quint64 ticket = m_nextTicket++;
    while (m_serving != ticket)
        co_await qCoro(this, &KeychainStore::turnAdvanced);
}

void KeychainStore::endTurn()
{
    ++m_serving;
    emit turnAdvanced();
}

QCoro::Task<void> KeychainStore::save(QByteArray data)
{
    co_await waitTurn();
    bool written = false;
    if (!keychainDisabled()) {
        co_await m_backend->remove();
        written = co_await m_backend->write(data);
    }
    if (!written && m_profile)
        saveFallback(data, fallbackKey(*m_profile));
    endTurn();
}

QCoro::Task<std::optional<QByteArray>> KeychainStore::load()
{
    co_await waitTurn();
    std::optional<QByteArray> data;
    if (!keychainDisabled())
        data = co_await m_backend->read();
    if ((!data || data->isEmpty()) && m_profile)
        data = loadFallback(fallbackKey(*m_profile));
    endTurn();
    co_return data;
}

QCoro::Task<void> KeychainStore::remove()
{
    co_await waitTurn();
    co_await m_backend->remove();
    if (m_profile)
        removeFallback(fallbackKey(*m_profile));
    endTurn();
}

QString KeychainStore::settingsFilePath()
{
    return userSettings().fileName();
}

std::optional<QByteArray> KeychainStore::loadFallback(const QString &key)
{
    const QVariant value = userSettings().value(key);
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
    if (!file.exists() && file.open(QIODevice::WriteOnly, kOwnerOnly))
        file.close();
    if (!file.setPermissions(kOwnerOnly))
        return; // never write tokens into a file others can read
    {
        QSettings settings = userSettings();
        settings.setValue(key, data);
        settings.sync();
    }
    QFile::setPermissions(path, kOwnerOnly);
}

void KeychainStore::removeFallback(const QString &key)
{
    QSettings settings = userSettings();
    if (!settings.contains(key))
        return;
    settings.remove(key);
    settings.sync();
}
