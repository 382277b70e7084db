/*
 * Tests DBusNotifier against a fake org.freedesktop.Notifications object that this file registers
 * on the test session bus. The fake answers GetCapabilities from a settable list and records each
 * Notify call, returning the call count as the notification id. The notifier asks for capabilities
 * by itself and emits capabilitiesKnown once it has an answer or a failure. Each test waits for
 * that signal, then polls the recorded calls. The tests check that no notification replaces
 * another, that the caller's id travels as a hint, and when bodies get escaped.
 */
#include "state/DBusNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// A stand-in notification service on the private session bus of the tests.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Keeps only the Notify arguments the tests check. The icon, actions and timeout are dropped.
    struct Call {
        QString app;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    QStringList capabilities;
    QList<Call> calls;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // The unnamed parameters are app_icon, actions and expire_timeout, following the argument
    // order of the freedesktop Notify method.
    uint Notify(const QString &app, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int)
    {
        calls.append({app, replacesId, summary, body, hints});
        // Returns ids 1, 2, … so every id is non-zero.
        return uint(calls.size());
    }
};

class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "run under scripts/with-test-session";
    }

    // Registers the object before claiming the service name, so a caller that finds the name can
    // reach the object.
    void serve(const QStringList &capabilities)
    {
        service.capabilities = capabilities;
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    // Releases the name and path so the next test can register them again. A test that never calls
    // serve unregisters nothing, which does no harm.
    void TearDown() override
    {
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeNotifications service;
};

TEST_F(DBusNotifierTest, EachNotificationIsANewOne)
{
    serve({QStringLiteral("body")});
    DBusNotifier notifier;
    QSignalSpy known(&notifier, &DBusNotifier::capabilitiesKnown);
    // Waiting up to 3 s for the capability answer makes the choice between escaped and plain
    // bodies before notify is called.
    ASSERT_TRUE(known.wait(3000));
    notifier.notify(QStringLiteral("ID-1"), QStringLiteral("bob in #general"),
                    QStringLiteral("a < b"));
    notifier.notify(QStringLiteral("ID-2"), QStringLiteral("DM from bob"), QStringLiteral("hi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 2; }, 3000));
    EXPECT_EQ(service.calls[0].summary, QStringLiteral("bob in #general"));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("a < b")) << "plain bodies stay as they are";
    // Both calls pass 0 as replacesId, so the second notification appears next to the first
    // instead of replacing it.
    EXPECT_EQ(service.calls[0].replacesId, 0u);
    EXPECT_EQ(service.calls[1].replacesId, 0u);
    EXPECT_EQ(service.calls[0].hints.value(QStringLiteral("x-corvalen-id")).toString(),
              QStringLiteral("ID-1"));
}

TEST_F(DBusNotifierTest, MarkupInBodiesIsEscapedForServicesThatReadIt)
{
    serve({QStringLiteral("body"), QStringLiteral("body-markup")});
    DBusNotifier notifier;
    QSignalSpy known(&notifier, &DBusNotifier::capabilitiesKnown);
    ASSERT_TRUE(known.wait(3000));
    // The expected body shows <, >, & and the double quote each escaped as an entity, because the
    // service advertised body-markup.
    notifier.notify(QStringLiteral("ID"), QStringLiteral("t"),
                    QStringLiteral("<img src=\"http://x\"> & <b>bold</b>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 1; }, 3000));
    EXPECT_EQ(service.calls[0].body,
              QStringLiteral("&lt;img src=&quot;http://x&quot;&gt; &amp; &lt;b&gt;bold&lt;/b&gt;"));
}

TEST_F(DBusNotifierTest, AbsentServiceIsIgnoredAndBodiesStayEscaped)
{
    DBusNotifier notifier;
    QSignalSpy known(&notifier, &DBusNotifier::capabilitiesKnown);
    // No service is registered yet, so this call fails. The fact that the call count later reaches
    // exactly 1 shows it was never recorded.
    notifier.notify(QStringLiteral("ID-0"), QStringLiteral("t"), QStringLiteral("b"));
    // The failed question ends like an answer, and teaches nothing: a service
    // that appears later still gets escaped bodies, whatever it can read.
    ASSERT_TRUE(known.wait(3000));
    serve({QStringLiteral("body")});
    notifier.notify(QStringLiteral("ID-1"), QStringLiteral("t"), QStringLiteral("a < b"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 1; }, 3000));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("a &lt; b"));
    EXPECT_EQ(service.calls[0].hints.value(QStringLiteral("x-corvalen-id")).toString(),
              QStringLiteral("ID-1"));
}

} // namespace

#include "DBusNotifierTest.moc"
