/*
 * Tests KeychainStore, which keeps a session's bytes in the Secret Service or, when that refuses
 * or is switched off, in a fallback entry of a settings file with mode 0600. The fixture clears
 * both places for the default and the second profile before and after each test, and unsets the
 * two environment variables the store reads. Some tests use the real credential store under a
 * per-process service name; others use MemorySecretBackend to refuse writes and count calls. One
 * test reruns this binary without a session bus, and two check that coroutines waiting on a
 * destroyed store still end.
 */
#include "core/KeychainStore.h"

#include "MemorySecretBackend.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns only the permission bits, e.g. 0644 for rw-r--r--, or -1 when stat fails, as on a
// missing file, so a check against 0600 also fails when the file is absent.
int fileMode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// The real Secret Service is shared by every test process running at the
// same time: each process uses an item of its own.
QString testService()
{
    // For process 4242 this gives "com.corvalen.mac.test-4242", so parallel test processes never
    // touch each other's item.
    return KeychainStore::serviceName() +
           QStringLiteral(".test-%1").arg(QCoreApplication::applicationPid());
}

std::unique_ptr<SecretBackend> realBackend()
{
    // Each call builds a fresh backend on this process's service, for the default profile's item
    // key.
    return std::make_unique<QtKeychainBackend>(testService(), KeychainStore::itemKey());
}

const QString kSecond = QStringLiteral("second");

void forgetEverything()
{
    // QString() means the default profile. Both the fallback entry and the credential store item
    // are cleared for it and for kSecond.
    for (const QString &profile : {QString(), kSecond}) {
        KeychainStore::removeFallback(KeychainStore::fallbackKey(profile));
        QtKeychainBackend keychain(testService(), KeychainStore::itemKey(profile));
        // waitFor blocks until the removal is done, so the next test really starts with nothing
        // stored.
        QCoro::waitFor(keychain.remove());
    }
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables change which place and which key the store uses. Clearing them keeps one
        // test's qputenv from reaching the next.
        qunsetenv("CORVALEN_NO_KEYCHAIN");
        qunsetenv("CORVALEN_PROFILE");
        forgetEverything();
    }
    void TearDown() override
    {
        qunsetenv("CORVALEN_NO_KEYCHAIN");
        qunsetenv("CORVALEN_PROFILE");
        forgetEverything();
    }
};

} // namespace

TEST_F(KeychainStoreTest, SecretServiceHoldsTheSessionBytes)
{
    EXPECT_EQ(KeychainStore::serviceName(), QStringLiteral("com.corvalen.mac"));
    EXPECT_EQ(KeychainStore::itemKey(), QStringLiteral("session"));
    KeychainStore store(realBackend());
    const QByteArray bytes = R"({"accessToken":"secret-token"})";
    QCoro::waitFor(store.save(bytes));
    EXPECT_EQ(QCoro::waitFor(store.load()), bytes);
    // A successful write to the credential store leaves nothing in the fallback.
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());

    // Reading the item directly proves the bytes sit under the key "session", not merely that the
    // store can return them.
    QtKeychainBackend item(testService(), QStringLiteral("session"));
    EXPECT_EQ(QCoro::waitFor(item.read()), bytes);

    QCoro::waitFor(store.remove());
    EXPECT_FALSE(QCoro::waitFor(store.load()).has_value());
    // Removing through the store deletes the credential store's item itself.
    EXPECT_FALSE(QCoro::waitFor(item.read()).has_value());
}

// Once the credential store holds the session, no plaintext copy of it stays.
TEST_F(KeychainStoreTest, KeychainWriteDeletesAnEarlierFallbackCopy)
{
    KeychainStore::saveFallback("old");
    KeychainStore store(realBackend());
    QCoro::waitFor(store.save("new"));
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());
    // usesFallback stays false because the credential store accepted the write.
    EXPECT_FALSE(store.usesFallback());
    // A copy left behind by an earlier run goes at the next load.
    KeychainStore::saveFallback("old");
    EXPECT_EQ(QCoro::waitFor(store.load()), QByteArray("new"));
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());
}

// A session found only in the fallback moves into the credential store as
// soon as the store takes it; until then the user is told.
TEST_F(KeychainStoreTest, AFallbackCopyMovesIntoTheCredentialStoreWhenItCan)
{
    MemorySecretState secrets;
    // While writes are refused, the store can only keep the session in the fallback.
    secrets.refuseWrites = true;
    KeychainStore::saveFallback("bytes");
    {
        KeychainStore store(std::make_unique<MemorySecretBackend>(&secrets));
        int notices = 0;
        // Counts how often the store announces a change of where the session lives; the first
        // store must announce it once.
        QObject::connect(&store, &KeychainStore::usesFallbackChanged, [&] { ++notices; });
        EXPECT_EQ(QCoro::waitFor(store.load()), QByteArray("bytes"));
        EXPECT_TRUE(store.usesFallback());
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(KeychainStore::loadFallback(), QByteArray("bytes"));
    }
    // The same state, now accepting writes. A new store's load moves the bytes into the item and
    // deletes the fallback copy.
    secrets.refuseWrites = false;
    KeychainStore store(std::make_unique<MemorySecretBackend>(&secrets));
    EXPECT_EQ(QCoro::waitFor(store.load()), QByteArray("bytes"));
    EXPECT_EQ(secrets.item, QByteArray("bytes"));
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());
    EXPECT_FALSE(store.usesFallback());
    // Only checked to be non-empty; its wording is not fixed here.
    EXPECT_FALSE(KeychainStore::fallbackNotice().isEmpty());
}

// A second copy of the program (CORVALEN_PROFILE) keeps its own session in
// the credential store next to the default copy's, which keeps its old key.
TEST_F(KeychainStoreTest, EachProfileKeepsItsOwnSessionInTheSecretService)
{
    // With no backend given, the store uses the real credential store under testService(), as the
    // direct item reads below show. first is built before CORVALEN_PROFILE is set and keeps the
    // default key even though its calls run after the variable changes.
    KeychainStore first(nullptr, nullptr, testService());
    qputenv("CORVALEN_PROFILE", "second");
    KeychainStore second(nullptr, nullptr, testService());
    QCoro::waitFor(first.save("first-session"));
    QCoro::waitFor(second.save("second-session"));
    EXPECT_EQ(QCoro::waitFor(first.load()), QByteArray("first-session"));
    EXPECT_EQ(QCoro::waitFor(second.load()), QByteArray("second-session"));

    QtKeychainBackend defaultItem(testService(), QStringLiteral("session"));
    // The second profile's key is the default key with "-second" appended.
    QtKeychainBackend secondItem(testService(), QStringLiteral("session-second"));
    EXPECT_EQ(QCoro::waitFor(defaultItem.read()), QByteArray("first-session"));
    EXPECT_EQ(QCoro::waitFor(secondItem.read()), QByteArray("second-session"));
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());
    // Both writes succeeded, so neither profile left a fallback copy.
    EXPECT_FALSE(KeychainStore::loadFallback(KeychainStore::fallbackKey(kSecond)).has_value());

    // Signing out of one copy leaves the other signed in, both ways round.
    QCoro::waitFor(second.remove());
    EXPECT_FALSE(QCoro::waitFor(second.load()).has_value());
    EXPECT_FALSE(QCoro::waitFor(secondItem.read()).has_value());
    EXPECT_EQ(QCoro::waitFor(first.load()), QByteArray("first-session"));
    QCoro::waitFor(second.save("second-again"));
    QCoro::waitFor(first.remove());
    EXPECT_FALSE(QCoro::waitFor(defaultItem.read()).has_value());
    EXPECT_EQ(QCoro::waitFor(second.load()), QByteArray("second-again"));
}

TEST_F(KeychainStoreTest, EachProfileKeepsItsOwnFallbackCopy)
{
    MemorySecretState firstSecrets;
    MemorySecretState secondSecrets;
    // Both credential stores refuse writes, so each profile's session must land in the fallback.
    firstSecrets.refuseWrites = secondSecrets.refuseWrites = true;
    KeychainStore first(std::make_unique<MemorySecretBackend>(&firstSecrets));
    qputenv("CORVALEN_PROFILE", "second");
    KeychainStore second(std::make_unique<MemorySecretBackend>(&secondSecrets));
    QCoro::waitFor(first.save("first-session"));
    QCoro::waitFor(second.save("second-session"));
    // The default profile's settings key is unchanged, and the second profile's key gains the same
    // "-second" suffix as in the credential store.
    EXPECT_EQ(KeychainStore::loadFallback(QStringLiteral("corvalen.mac.session")),
              QByteArray("first-session"));
    EXPECT_EQ(KeychainStore::loadFallback(QStringLiteral("corvalen.mac.session-second")),
              QByteArray("second-session"));
    QCoro::waitFor(second.remove());
    EXPECT_FALSE(QCoro::waitFor(second.load()).has_value());
    EXPECT_EQ(QCoro::waitFor(first.load()), QByteArray("first-session"));
}

// A refused profile name reaches neither the credential store nor the
// settings file, and cannot read or delete another profile's session.
TEST_F(KeychainStoreTest, RefusedProfileNameKeepsAndFindsNothing)
{
    KeychainStore::saveFallback("default-fallback");
    // Each name holds a dot-dot, a slash, a space or a newline. With any of them the store must
    // leave both places alone.
    for (const char *name : {"../x", "a/b", "x y", "second\n"}) {
        qputenv("CORVALEN_PROFILE", name);
        MemorySecretState secrets;
        // The item starts out holding a session, so a store that slid back to the default key
        // would read, overwrite or delete it.
        secrets.item = QByteArray("default-session");
        KeychainStore store(std::make_unique<MemorySecretBackend>(&secrets));
        QCoro::waitFor(store.save("bytes"));
        EXPECT_FALSE(QCoro::waitFor(store.load()).has_value()) << name;
        QCoro::waitFor(store.remove());
        // Zero calls of any kind: the name is refused before the backend is ever asked.
        EXPECT_EQ(secrets.reads + secrets.writes + secrets.removes, 0) << name;
        EXPECT_EQ(secrets.item, QByteArray("default-session")) << name;
    }
    EXPECT_EQ(KeychainStore::loadFallback(), QByteArray("default-fallback"));
    // The only session key in the settings file belongs to the default profile; no refused name
    // produced an entry.
    QSettings settings(QStringLiteral("Corvalen"), QStringLiteral("Corvalen"));
    EXPECT_EQ(settings.allKeys().filter(QStringLiteral("session")),
              QStringList{QStringLiteral("corvalen.mac.session")});
}

struct SwitchCase {
    const char *value; // nullptr: unset
    bool keychainUsed;
};

class KeychainSwitch : public KeychainStoreTest,
                       public ::testing::WithParamInterface<SwitchCase> {};

// Only the exact value "1" turns the keychain off. Unset, "0", "true", " 1" and empty all leave it
// on.
TEST_P(KeychainSwitch, OnlyExactlyOneTurnsTheKeychainOff)
{
    if (GetParam().value)
        qputenv("CORVALEN_NO_KEYCHAIN", GetParam().value);
    MemorySecretState secrets;
    KeychainStore store(std::make_unique<MemorySecretBackend>(&secrets));
    QCoro::waitFor(store.save("bytes"));
    EXPECT_EQ(QCoro::waitFor(store.load()), QByteArray("bytes"));
    if (GetParam().keychainUsed) {
        EXPECT_EQ(secrets.item, QByteArray("bytes"));
        EXPECT_FALSE(KeychainStore::loadFallback().has_value());
    } else {
        // Switched off, the store never calls the backend for saving or loading and keeps the
        // bytes in the fallback.
        EXPECT_EQ(secrets.reads + secrets.writes + secrets.removes, 0);
        EXPECT_EQ(KeychainStore::loadFallback(), QByteArray("bytes"));
    }
    // Deleting reaches the keychain whatever the switch says.
    const int removesBefore = secrets.removes;
    QCoro::waitFor(store.remove());
    // Exactly one removal call, even when the switch kept every other call away.
    EXPECT_EQ(secrets.removes, removesBefore + 1);
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeychainSwitch,
                         ::testing::Values(SwitchCase{"1", false}, SwitchCase{nullptr, true},
                                           SwitchCase{"0", true}, SwitchCase{"true", true},
                                           SwitchCase{" 1", true}, SwitchCase{"", true}));

TEST_F(KeychainStoreTest, RefusedWriteFallsBackToThePrivateSettingsFile)
{
    MemorySecretState secrets;
    secrets.refuseWrites = true;
    KeychainStore store(std::make_unique<MemorySecretBackend>(&secrets));
    QCoro::waitFor(store.save("bytes"));
    EXPECT_EQ(KeychainStore::loadFallback(), QByteArray("bytes"));
    EXPECT_TRUE(store.usesFallback());
    EXPECT_EQ(QCoro::waitFor(store.load()), QByteArray("bytes"));
    // A fallback file the store creates is readable and writable by its owner only.
    EXPECT_EQ(fileMode(KeychainStore::settingsFilePath()), 0600);
}

TEST_F(KeychainStoreTest, FallbackFileIsOwnerOnlyEvenIfItExistedBefore)
{
    const QString path = KeychainStore::settingsFilePath();
    // The path sits under the per-process config folder that PrivateConfig.cpp points
    // XDG_CONFIG_HOME at.
    EXPECT_TRUE(path.endsWith(QLatin1String("/Corvalen/Corvalen.conf"))) << path.toStdString();
    {
        QSettings other(QStringLiteral("Corvalen"), QStringLiteral("Corvalen"));
        other.setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        other.sync();
    }
    // Set to 0644, so the test proves saveFallback tightens a file that already exists, not just
    // one it creates.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::ReadOther);
    ASSERT_EQ(fileMode(path), 0644);

    KeychainStore::saveFallback("tokens");
    EXPECT_EQ(fileMode(path), 0600);
    QSettings check(QStringLiteral("Corvalen"), QStringLiteral("Corvalen"));
    // Tightening the mode keeps the file's other settings.
    EXPECT_EQ(check.value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(check.value(QStringLiteral("corvalen.mac.session")).toByteArray(),
              QByteArray("tokens"));
    // Removes the unrelated key so later tests don't find it in the shared per-process file.
    check.remove(QStringLiteral("theme"));
}

// Runs itself again without any session bus: the real credential store then
// fails at once and the settings file must take the session.
TEST(KeychainWithoutSecretService, FallsBackToTheSettingsFile)
{
    // This branch runs only in the child started below, whose environment has no working bus.
    if (qEnvironmentVariableIsSet("CORVALEN_KEYCHAIN_CHILD")) {
        KeychainStore store; // the real store, which finds no bus
        QCoro::waitFor(store.save("offline-bytes"));
        EXPECT_EQ(KeychainStore::loadFallback(), QByteArray("offline-bytes"));
        EXPECT_EQ(QCoro::waitFor(store.load()), QByteArray("offline-bytes"));
        EXPECT_EQ(fileMode(KeychainStore::settingsFilePath()), 0600);
        return;
    }
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVALEN_KEYCHAIN_CHILD"), QStringLiteral("1"));
    // A socket path inside the new, empty temporary folder, so connecting to the bus fails at
    // once.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=%1/no-bus").arg(config.path()));
    // The child's settings go into the same temporary folder, so the parent can look for the file
    // after the child exits.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // Removed so the child really tries the credential store instead of being switched off.
    env.remove(QStringLiteral("CORVALEN_NO_KEYCHAIN"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainWithoutSecretService.*")});
    ASSERT_TRUE(child.waitForFinished(20000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 alone would also come from a run that matched no test; the passed line proves
    // the child's test ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_TRUE(QFile::exists(config.path() + QStringLiteral("/Corvalen/Corvalen.conf")));
}

TEST_F(KeychainStoreTest, StoreDestroyedWhileAWriteIsPendingIsSafe)
{
    bool resumed = false;
    {
        KeychainStore store(realBackend());
        // Started and left suspended on the credential store's answer; the
        // store's destruction ends it without letting it go on.
        [](KeychainStore &s, bool &done) -> QCoro::Task<void> {
            // save waits here on the real backend. The coroutine is never awaited, so it runs only
            // up to this point before the store goes out of scope.
            co_await s.save("pending");
            // Set only if the coroutine resumes after save returns.
            done = true;
        }(store, resumed);
    }
    // A later round trip through the same credential store: by its end the
    // answer to the abandoned job has arrived, and nothing may have touched
    // the store it was meant for.
    KeychainStore other(realBackend());
    std::optional<QByteArray> readBack;
    [](KeychainStore &s, std::optional<QByteArray> &out) -> QCoro::Task<void> {
        co_await s.save("later");
        out = co_await s.load();
    }(other, readBack);
    // qWaitFor runs the event loop, which lets both the new and the abandoned answers arrive; it
    // gives up after 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readBack.has_value(); }, 10000));
    EXPECT_EQ(readBack, QByteArray("later"));
    EXPECT_TRUE(resumed) << "the abandoned save never ended";
    // Neither the abandoned save nor the later one wrote to the fallback.
    EXPECT_FALSE(KeychainStore::loadFallback().has_value());
}

TEST_F(KeychainStoreTest, OperationsWaitingTheirTurnEndWhenTheStoreIsDestroyed)
{
    bool saved = false;
    // The outer optional tells whether the load ended, and the inner one holds what it returned.
    std::optional<std::optional<QByteArray>> loaded;
    {
        KeychainStore store(realBackend());
        [](KeychainStore &s, bool &done) -> QCoro::Task<void> {
            co_await s.save("pending");
            done = true;
        }(store, saved);
        // Queued behind the save, which is waiting for the credential store.
        [](KeychainStore &s, std::optional<std::optional<QByteArray>> &out) -> QCoro::Task<void> {
            out = co_await s.load();
        }(store, loaded);
        // Still empty here: the load waits behind the save.
        EXPECT_FALSE(loaded.has_value());
    }
    // Both coroutines ended when the store was destroyed, before this line ran.
    EXPECT_TRUE(saved);
    ASSERT_TRUE(loaded.has_value()) << "the queued load never ended";
    // The queued load ends with no value rather than the pending bytes.
    EXPECT_FALSE(loaded->has_value());
}
