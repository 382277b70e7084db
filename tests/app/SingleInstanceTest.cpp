#include "app/SingleInstance.h"
#include "app/WindowSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SingleInstanceGuard : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString name() const { return QDir(dir.path()).filePath(QStringLiteral("corvalen.socket")); }
};

TEST_F(SingleInstanceGuard, SecondLaunchAsksTheFirstToShowItself)
{
    SingleInstance first(name());
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(first.isPrimary());
    QSignalSpy activation(&first, &SingleInstance::activationRequested);

    SingleInstance second(name());
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.isPrimary());
    ASSERT_TRUE(activation.count() > 0 || activation.wait(5000));
    EXPECT_EQ(activation.count(), 1);
}

// A link the desktop started the second copy with reaches the running one
// byte for byte, whatever it holds: it is outside input and the running copy
// checks it, so the hand-over must neither drop, cut nor split it.
TEST_F(SingleInstanceGuard, SecondLaunchHandsItsLinkToTheRunningCopy)
{
    SingleInstance first(name());
    ASSERT_TRUE(first.claim());
    QSignalSpy activation(&first, &SingleInstance::activationRequested);
    QSignalSpy links(&first, &SingleInstance::linkReceived);
    const QStringList sent{
        QStringLiteral("corvalen://join/K7PQ2RMZ9A?server=https%3A%2F%2Fchat.example.com"),
        QStringLiteral("corvalen://join/A\nshow\nopen x%0A\r\0\u202E\u00e9 ?server=a b&c=%%"),
        QString(SingleInstance::kMaxLinkChars, QChar(0x20AC)),
    };
    for (const QString &link : sent) {
        SingleInstance second(name());
        EXPECT_FALSE(second.claim(link));
        ASSERT_TRUE(links.count() > 0 || links.wait(5000)) << qPrintable(link.left(80));
        EXPECT_EQ(links.takeFirst().at(0).toString(), link);
        EXPECT_EQ(activation.count(), 1);
        activation.clear();
    }
    // Longer links arrive cut, still long enough to be refused as too long.
    SingleInstance second(name());
    EXPECT_FALSE(second.claim(QString(SingleInstance::kMaxLinkChars * 2, QLatin1Char('x'))));
    ASSERT_TRUE(links.count() > 0 || links.wait(5000));
    EXPECT_EQ(links.takeFirst().at(0).toString().size(), SingleInstance::kMaxLinkChars);
}

// Whoever connects may send anything: an endless request is cut off, not kept.
TEST_F(SingleInstanceGuard, OverlongOrUnfinishedRequestsAreDropped)
{
    SingleInstance first(name());
    ASSERT_TRUE(first.claim());
    QSignalSpy links(&first, &SingleInstance::linkReceived);
    QSignalSpy activation(&first, &SingleInstance::activationRequested);

    QLocalSocket endless;
    endless.connectToServer(name());
    ASSERT_TRUE(endless.waitForConnected(2000));
    QSignalSpy endlessClosed(&endless, &QLocalSocket::disconnected);
    endless.write("open " + QByteArray(SingleInstance::kMaxRequestBytes + 10, 'a'));
    endless.flush();
    ASSERT_TRUE(endlessClosed.wait(5000));

    QLocalSocket unfinished;
    unfinished.connectToServer(name());
    ASSERT_TRUE(unfinished.waitForConnected(2000));
    QSignalSpy unfinishedClosed(&unfinished, &QLocalSocket::disconnected);
    unfinished.write("open corvalen://join/ABC");
    unfinished.flush();
    ASSERT_TRUE(unfinishedClosed.wait(SingleInstance::kRequestTimeoutMs + 3000));
    EXPECT_EQ(links.count(), 0);
    EXPECT_EQ(activation.count(), 0);

    // The running copy still answers the next launch.
    SingleInstance second(name());
    EXPECT_FALSE(second.claim(QStringLiteral("corvalen://join/ABC")));
    ASSERT_TRUE(links.count() > 0 || links.wait(5000));
    EXPECT_EQ(links.first().at(0).toString(), "corvalen://join/ABC");
}

TEST_F(SingleInstanceGuard, LeftoverSocketOfAnEndedCopyIsTakenOver)
{
    // A copy that ended without removing its socket left the name taken.
    QFile leftover(name());
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance next(name());
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.isPrimary());
}

TEST_F(SingleInstanceGuard, UnrelatedTextIsIgnored)
{
    SingleInstance first(name());
    ASSERT_TRUE(first.claim());
    QSignalSpy activation(&first, &SingleInstance::activationRequested);
    QLocalSocket probe;
    probe.connectToServer(name());
    ASSERT_TRUE(probe.waitForConnected(2000));
    probe.write("quit\n");
    probe.flush();
    QSignalSpy closed(&probe, &QLocalSocket::disconnected);
    ASSERT_TRUE(closed.wait(5000));
    EXPECT_EQ(activation.count(), 0);
}

// Sets XDG_RUNTIME_DIR for one test and restores it afterwards.
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override { m_saved = qgetenv("XDG_RUNTIME_DIR"); }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", m_saved); }
    QTemporaryDir dir;

private:
    QByteArray m_saved;
};

// The socket's name is where another user could otherwise wait for the
// program's requests: only the user's own private runtime folder will do.
TEST_F(RuntimeFolder, SocketLivesOnlyInAPrivateRuntimeFolder)
{
    const QByteArray base = QFile::encodeName(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("private")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("shared")));
    ASSERT_EQ(::chmod(base + "/private", 0700), 0);
    ASSERT_EQ(::chmod(base + "/shared", 0755), 0);
    ASSERT_TRUE(
        QFile::link(dir.path() + QStringLiteral("/private"), dir.path() + QStringLiteral("/link")));
    struct Case {
        QByteArray runtime;
        bool accepted;
    };
    for (const Case &c :
         {Case{base + "/private", true}, Case{base + "/shared", false}, Case{base + "/link", false},
          Case{base + "/missing", false}, Case{"relative/run", false}, Case{"", false}}) {
        qputenv("XDG_RUNTIME_DIR", c.runtime);
        const QString name = SingleInstance::defaultName();
        EXPECT_EQ(name, c.accepted
                            ? QFile::decodeName(c.runtime) + QStringLiteral("/corvalen.socket")
                            : QString())
            << c.runtime.constData();
    }
    // Unset, too: never a name in a shared folder.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::defaultName(), QString());
}

TEST_F(RuntimeFolder, AFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const QByteArray other = QFile::encodeName(dir.path()) + "/other";
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("other")));
    ASSERT_EQ(::chmod(other, 0700), 0);
    ASSERT_EQ(::chown(other, 65534, 65534), 0);
    qputenv("XDG_RUNTIME_DIR", other);
    EXPECT_EQ(SingleInstance::defaultName(), QString());
}

// Without a socket the program still runs: every launch is its own copy.
TEST(SingleInstanceGuardWithoutName, ClaimSucceedsWithoutASocket)
{
    SingleInstance instance{QString()};
    EXPECT_TRUE(instance.claim());
    EXPECT_FALSE(instance.isPrimary());
}

// A second profile is a program of its own.
TEST(SingleInstanceName, FollowsTheProfile)
{
    struct Case {
        const char *profile;
        const char *expectedFile;
    };
    for (const Case &c : {Case{"", "corvalen.socket"}, Case{"second", "corvalen-second.socket"}}) {
        EXPECT_EQ(QFileInfo(SingleInstance::defaultName(QString::fromLatin1(c.profile))).fileName(),
                  QString::fromLatin1(c.expectedFile))
            << c.profile;
    }
}

// bringForward on real windows: the largest visible one is raised and re-fitted.
TEST(BringForward, RefitsTheLargestVisibleWindow)
{
    QWidget small;
    small.resize(300, 200);
    QWidget large;
    large.resize(2000, 1500);
    QWidget hidden;
    hidden.resize(4000, 4000);
    small.show();
    large.show();
    WindowSupport::bringForward();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(large.geometry(), WindowSupport::fitOnScreen(QSize(2000, 1500), visible));
    EXPECT_EQ(small.size(), QSize(300, 200));
    EXPECT_FALSE(hidden.isVisible());
}

} // namespace
