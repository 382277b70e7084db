#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Where the secret bytes live: the system credential store, or a stand-in.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // False when the store refused the write.
    virtual QCoro::Task<bool> write(QByteArray data) = 0;
    // Absent when there is no item or the store could not be read.
    virtual QCoro::Task<std::optional<QByteArray>> read() = 0;
    virtual QCoro::Task<void> remove() = 0;
};

// The system credential store through QtKeychain (Secret Service on Linux,
// the keychain on macOS): one item, identified by service and key.
class QtKeychainBackend : public SecretBackend {
public:
    QtKeychainBackend(QString service, QString key);
    QCoro::Task<bool> write(QByteArray data) override;
    QCoro::Task<std::optional<QByteArray>> read() override;
    QCoro::Task<void> remove() override;

private:
    QString m_service;
    QString m_key;
    std::unique_ptr<QObject> m_jobs; // parent of the jobs in flight
};

// Saves, loads and deletes the one encoded session: the credential store
// first, the user settings as the fallback. With CORVALEN_NO_KEYCHAIN=1 the
// credential store is not used for saving or loading. Operations run one
// after another in the order they were started.
//
// Each profile (CORVALEN_PROFILE, see AppProfile) keeps its own session: its
// item key and fallback key carry the profile's name; the default profile
// uses the plain keys. With a profile name that is not allowed the store
// keeps nothing and finds nothing (the program refuses to start with one).
class KeychainStore : public QObject {
    Q_OBJECT
    // The session last saved or loaded lives in the plaintext fallback (the
    // credential store refused it, or is turned off): screens tell the user.
    Q_PROPERTY(bool usesFallback READ usesFallback NOTIFY usesFallbackChanged)
public:
    // Without a backend: the system credential store, item (`service`,
    // itemKey(profile)), by default ("com.corvalen.mac", "session").
    explicit KeychainStore(std::unique_ptr<SecretBackend> backend = nullptr,
                           QObject *parent = nullptr, const QString &service = serviceName());
    ~KeychainStore() override;

    QCoro::Task<void> save(QByteArray data);
    QCoro::Task<std::optional<QByteArray>> load();
    // Deletes the credential item (whatever CORVALEN_NO_KEYCHAIN says) and the fallback copy.
    QCoro::Task<void> remove();

    bool usesFallback() const { return m_usesFallback; }
    // What a screen shows while usesFallback holds.
    static QString fallbackNotice();

    static bool keychainDisabled();
    static QString serviceName() { return QStringLiteral("com.corvalen.mac"); }
    // `profile` must have passed AppProfile::validate(); empty is the default profile.
    static QString itemKey(const QString &profile = {});
    static QString fallbackKey(const QString &profile = {});

    // The user-settings fallback, kept readable by its owner only.
    static std::optional<QByteArray> loadFallback(const QString &key = fallbackKey());
    static void saveFallback(const QByteArray &data, const QString &key = fallbackKey());
    static void removeFallback(const QString &key = fallbackKey());
    static QString settingsFilePath();

signals:
    void turnAdvanced();
    void usesFallbackChanged();

private:
    // False when the store was destroyed while waiting.
    QCoro::Task<bool> waitTurn();
    void endTurn();
    void setUsesFallback(bool uses);

    std::optional<QString> m_profile; // absent: the name given is not allowed
    std::unique_ptr<SecretBackend> m_backend;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
    bool m_usesFallback = false;
    // Shared with the operations in flight; false once the store is being destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
