// Screen sharing through the desktop portal: a portal on a bus of the test's
// own lets the "user" choose PipeWire's test pattern, and the engine's
// capture element receives its frames through the remote the portal opened.
#include "FakePortal.h"
#include "PrivateBus.h"
#include "PrivatePipeWire.h"

#include "voice/PortalScreenSources.h"
#include "voice/livekit/GstSupport.h"
#include "voice/livekit/GstVideoTrack.h"
#include "voice/livekit/ScreenCaptureElement.h"

#include <QCoroTask>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <optional>

namespace {

const QString kTokenKey = QStringLiteral("screenCastRestoreToken");

struct PortalFixture {
    QTemporaryDir dir;
    PrivateBus bus;
    PrivatePipeWire pipeWire{dir.path(), bus.address()};
    FakePortal portal{dir.path(), bus.address()};
    QString settingsPath = dir.filePath(QStringLiteral("settings.ini"));

    static bool available()
    {
        return PrivateBus::available() && PrivatePipeWire::available() && FakePortal::available();
    }

    QSettings settings() const { return QSettings(settingsPath, QSettings::IniFormat); }

    PortalScreenSources lister() const
    {
        return PortalScreenSources(bus.connection(),
                                   std::make_unique<QSettings>(settingsPath, QSettings::IniFormat));
    }

    static MediaResult<ScreenListing> list(PortalScreenSources &lister)
    {
        return QCoro::waitFor(lister.list());
    }

    // The options of each SelectSources call, oldest first.
    QList<QJsonObject> selections() const
    {
        QList<QJsonObject> options;
        for (const QJsonObject &call : portal.calls(QStringLiteral("SelectSources")))
            options.append(call.value(QStringLiteral("options")).toObject());
        return options;
    }

    int closedSessions() const { return int(portal.calls(QStringLiteral("Close")).size()); }

    // The desktop's side (the stand-in's test-only interface).
    QDBusMessage desktop(const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"),
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.corvalen.test.PortalDesktop"), method);
        message.setArguments(arguments);
        return bus.connection().call(message, QDBus::Block, 20000);
    }
};

#define SKIP_WITHOUT_PORTAL_WORLD()                                                                \
    if (!PortalFixture::available())                                                               \
    GTEST_SKIP() << "needs dbus-daemon, pipewire, wireplumber, pw-dump and /usr/bin/python3"

} // namespace

TEST(PortalScreenSources, TheChosenScreenReachesTheCaptureElementAsFrames)
{
    SKIP_WITHOUT_PORTAL_WORLD();
    QString missing;
    if (!gstsupport::ensureInitialized(&missing))
        GTEST_SKIP() << missing.toStdString();
    PortalFixture f;
    ASSERT_TRUE(f.pipeWire.start());
    ASSERT_TRUE(f.portal.start(QStringLiteral("ok"), f.dir.path()));
    const quint32 node = f.pipeWire.nodeId().value_or(0);

    auto lister = f.lister();
    std::optional<ScreenCaptureSource> source;
    {
        const auto listing = PortalFixture::list(lister);
        ASSERT_TRUE(listing.ok()) << listing.error().message.toStdString();
        ASSERT_EQ(listing->sources.size(), 1);
        source = listing->sources.first();
    }
    EXPECT_EQ(source->kind, ScreenCaptureSource::Kind::Display);
    EXPECT_EQ(source->pipeWireNode, node);
    EXPECT_EQ(QSize(source->width, source->height), QSize(320, 240));
    ASSERT_TRUE(source->pipeWireFd);
    const int fd = *source->pipeWireFd;
    ASSERT_GE(fcntl(fd, F_GETFD), 0) << "the remote is open";
    EXPECT_EQ(f.portal.calls(QStringLiteral("OpenPipeWireRemote")).size(), 1);

    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *capture = makeScreenCaptureElement(*source, ScreenCaptureOptions{});
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(capture), "GstPipeWireSrc");
    GstVideoTrack track(QStringLiteral("TR_screen"));
    ASSERT_TRUE(gstsupport::addChain(
        GST_BIN(pipeline), {capture, gstsupport::make("videoconvert"), track.makeSink()}));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    EXPECT_TRUE(QTest::qWaitFor([&] { return track.frameCount() >= 3; }, 60000))
        << "frames: " << track.frameCount();
    EXPECT_EQ(track.currentFrame().size(), QSize(320, 240));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    // The last copy of the source ends the portal session.
    EXPECT_EQ(f.closedSessions(), 0);
    source.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.closedSessions() == 1; }, 20000));
    EXPECT_LT(fcntl(fd, F_GETFD), 0) << "the remote is closed";
}

// The user pressing "stop sharing" in the desktop's own indicator: the portal
// closes the session and says so. Only the portal's Closed for the session of
// the share counts; once closed, the session is not closed again from here.
TEST(PortalScreenSources, TheDesktopEndingTheSessionEndsOnlyOurShare)
{
    SKIP_WITHOUT_PORTAL_WORLD();
    PortalFixture f;
    ASSERT_TRUE(f.pipeWire.start());
    ASSERT_TRUE(f.portal.start(QStringLiteral("ok"), f.dir.path()));
    auto lister = f.lister();
    std::optional<ScreenCaptureSource> source;
    {
        const auto listing = PortalFixture::list(lister);
        ASSERT_TRUE(listing.ok()) << listing.error().message.toStdString();
        ASSERT_EQ(listing->sources.size(), 1);
        source = listing->sources.first();
    }
    int ended = 0;
    lister.whenEnded(*source, [&] { ++ended; });
    const QString ours =
        f.portal.calls(QStringLiteral("Start")).first().value(QStringLiteral("session")).toString();

    // Look-alikes first: our session's signal from a sender that is not the
    // portal, and another program's session closed by the portal.
    {
        QDBusConnection other =
            QDBusConnection::connectToBus(f.bus.address(), QStringLiteral("impostor"));
        QDBusMessage closed = QDBusMessage::createSignal(
            ours, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        closed << QVariantMap();
        ASSERT_TRUE(other.send(closed));
        // Routed by the bus before this call's answer comes back.
        other.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }
    // On the lister's connection: its answer comes after both signals.
    const QDBusMessage foreign = f.desktop(
        QStringLiteral("CloseSessionOf"),
        {QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/session/1_999/x"))});
    ASSERT_EQ(foreign.type(), QDBusMessage::ReplyMessage) << foreign.errorMessage().toStdString();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(ended, 0) << "a look-alike was taken for the portal's signal";

    const QDBusMessage end = f.desktop(QStringLiteral("EndSharing"));
    ASSERT_EQ(end.type(), QDBusMessage::ReplyMessage) << end.errorMessage().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended > 0; }, 20000));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(f.settings().value(kTokenKey).toString(), QStringLiteral("restore-1"));

    // A share that asks after the end still hears of it.
    int toldLate = 0;
    lister.whenEnded(*source, [&] { ++toldLate; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return toldLate == 1; }, 20000));

    // Releasing the ended share leaves the closed session alone; the next
    // share's session is closed as usual.
    source.reset();
    {
        const auto next = PortalFixture::list(lister);
        ASSERT_TRUE(next.ok());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.closedSessions() >= 1; }, 20000));
    const QList<QJsonObject> closes = f.portal.calls(QStringLiteral("Close"));
    ASSERT_EQ(closes.size(), 1);
    EXPECT_NE(closes.first().value(QStringLiteral("session")).toString(), ours);
    EXPECT_EQ(ended, 1);
}

// The portal's restore token lets the next share skip the dialog: it is kept
// in the settings and sent with the next selection, and each start's new
// token replaces the used one.
TEST(PortalScreenSources, KeepsTheRestoreTokenForTheNextShare)
{
    SKIP_WITHOUT_PORTAL_WORLD();
    PortalFixture f;
    ASSERT_TRUE(f.pipeWire.start());
    ASSERT_TRUE(f.portal.start(QStringLiteral("ok"), f.dir.path()));
    {
        auto lister = f.lister();
        ASSERT_TRUE(PortalFixture::list(lister).ok());
    }
    EXPECT_EQ(f.settings().value(kTokenKey).toString(), QStringLiteral("restore-1"));
    {
        auto lister = f.lister(); // as after a restart
        ASSERT_TRUE(PortalFixture::list(lister).ok());
    }
    EXPECT_EQ(f.settings().value(kTokenKey).toString(), QStringLiteral("restore-2"));

    const QList<QJsonObject> selections = f.selections();
    ASSERT_EQ(selections.size(), 2);
    for (const QJsonObject &options : selections) {
        EXPECT_EQ(options.value(QStringLiteral("types")).toInt(), 3) << "screens and windows";
        EXPECT_EQ(options.value(QStringLiteral("persist_mode")).toInt(), 2);
        EXPECT_FALSE(options.value(QStringLiteral("multiple")).toBool());
    }
    EXPECT_FALSE(selections[0].contains(QStringLiteral("restore_token")));
    EXPECT_EQ(selections[1].value(QStringLiteral("restore_token")).toString(),
              QStringLiteral("restore-1"));
}

TEST(PortalScreenSources, AnOlderPortalIsAskedWithoutPersistence)
{
    SKIP_WITHOUT_PORTAL_WORLD();
    PortalFixture f;
    f.settings().setValue(kTokenKey, QStringLiteral("restore-old"));
    ASSERT_TRUE(f.pipeWire.start());
    ASSERT_TRUE(f.portal.start(QStringLiteral("ok"), f.dir.path(), 3));
    auto lister = f.lister();
    ASSERT_TRUE(PortalFixture::list(lister).ok());
    const QList<QJsonObject> selections = f.selections();
    ASSERT_EQ(selections.size(), 1);
    EXPECT_FALSE(selections[0].contains(QStringLiteral("persist_mode")));
    EXPECT_FALSE(selections[0].contains(QStringLiteral("restore_token")));
}

namespace {

struct OutcomeCase {
    const char *name;
    const char *answer; // the fake portal's; empty: no portal on the bus
    bool stopPortalWhileAsking;
    bool cancelled; // an empty listing, no error
    QString message;
    bool tokenKept;
    int closedSessions;
};

class PortalOutcome : public ::testing::TestWithParam<OutcomeCase> {};

} // namespace

// What each ending of the dialog gives the voice service, what becomes of the
// stored token, and that no session is left open.
TEST_P(PortalOutcome, EndsAsTheUserOrTheDesktopDecided)
{
    SKIP_WITHOUT_PORTAL_WORLD();
    const OutcomeCase &c = GetParam();
    PortalFixture f;
    f.settings().setValue(kTokenKey, QStringLiteral("restore-old"));
    if (*c.answer) {
        ASSERT_TRUE(f.portal.start(QLatin1String(c.answer), f.dir.path()));
    }
    auto lister = f.lister();
    auto task = lister.list();
    if (c.stopPortalWhileAsking) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !f.portal.calls(QStringLiteral("Start")).isEmpty(); }, 20000));
        f.portal.stop();
    }
    const auto listing = QCoro::waitFor(std::move(task));
    if (c.cancelled) {
        ASSERT_TRUE(listing.ok());
        EXPECT_TRUE(listing->sources.isEmpty());
    } else {
        ASSERT_FALSE(listing.ok());
        EXPECT_EQ(listing.error().message, c.message);
    }
    EXPECT_EQ(f.settings().contains(kTokenKey), c.tokenKept);
    if (*c.answer && !c.stopPortalWhileAsking) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.closedSessions() == c.closedSessions; }, 20000))
            << f.closedSessions();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Portal, PortalOutcome,
    ::testing::Values(
        OutcomeCase{"CancelledIsNoError", "cancel", false, true, {}, false, 1},
        // Refused or failed: the voice service's own text.
        OutcomeCase{"RefusedSaysNothingOfItsOwn", "fail", false, false, {}, false, 1},
        OutcomeCase{"NoPortalIsNamed", "", false, false, PortalScreenSources::noPortalText(), true,
                    0},
        OutcomeCase{"APortalLeavingDuringTheDialogEndsTheWait", "hold", true, false, {}, true, 0}),
    [](const auto &info) { return std::string(info.param.name); });
