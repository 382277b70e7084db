// joinVoice/leaveVoice and the state's end while in a voice room, against the
// simulated room and a loopback server that hands out room credentials.
#include "FakeHttpServer.h"
#include "core/APIClient.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "voice/MediaPreferences.h"
#include "voice/ScreenSources.h"
#include "voice/simulated/SimulatedEngine.h"
#include "voice/simulated/SimulatedRoom.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Has no cameras and no default camera, and reports access as granted, so MediaPreferences is
// built with an empty camera set.
struct NoCameras : CameraDevices {
    QList<CameraDevice> list() const override { return {}; }
    std::optional<CameraDevice> defaultCamera() const override { return std::nullopt; }
    CameraAccess access(const CameraDevice &) const override { return CameraAccess::Granted; }
};

// Builds an AppState wired to the simulated voice engine. The loopback server hands out token t1
// for v1 and t2 for v2, and answers "locked" with 403 and an error text that the tests expect to
// see as lastError. The session callback returns no session.
struct VoiceStateFixture {
    VoiceStateFixture()
    {
        server.route("POST", QStringLiteral("/api/v1/channels/v1/join-voice"),
                     FakeHttpResponse::json(
                         200, R"({"token":"t1","livekit_url":"wss://m","room_name":"r"})"));
        server.route("POST", QStringLiteral("/api/v1/channels/v2/join-voice"),
                     FakeHttpResponse::json(
                         200, R"({"token":"t2","livekit_url":"wss://m","room_name":"r"})"));
        server.route("POST", QStringLiteral("/api/v1/channels/locked/join-voice"),
                     FakeHttpResponse::json(403, R"({"error":"Channel access denied"})"));
        auth.api()->configure(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        // The media settings go to an ini file in the temporary dir. Because dir is declared first
        // it is destroyed last, so it outlives prefs.
        prefs = std::make_unique<MediaPreferences>(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("m.ini")),
                                        QSettings::IniFormat),
            engine.devices(), cameras);
        AppStateServices services;
        services.session = [] { return std::optional<Session>(); };
        services.voice.engine = &engine;
        services.voice.preferences = prefs.get();
        // The chime callback does nothing, so no sound is played during the tests.
        services.voice.chime = [](bool) {};
        state = std::make_unique<AppState>(auth, services);
    }
    static Channel channel(const QString &id)
    {
        Channel c;
        c.id = id;
        c.name = id;
        c.type = QStringLiteral("voice");
        return c;
    }
    // Members are destroyed in reverse order. The state therefore goes before prefs, engine, auth
    // and the server, all of which it was given as pointers or a reference.
    QTemporaryDir dir;
    FakeHttpServer server;
    AuthStore auth;
    SimulatedEngine engine;
    NoCameras cameras;
    std::unique_ptr<MediaPreferences> prefs;
    std::unique_ptr<AppState> state;
};

} // namespace

TEST(AppStateVoice, JoinSetsTheActiveChannelAndLeaveClearsIt)
{
    VoiceStateFixture f;
    // QCoro::waitFor runs the event loop until the join coroutine has finished.
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    ASSERT_TRUE(f.state->activeVoiceChannel().has_value());
    EXPECT_EQ(f.state->activeVoiceChannel()->id, QStringLiteral("v1"));
    EXPECT_TRUE(f.state->voice().isConnected());
    QCoro::waitFor(f.state->leaveVoice());
    EXPECT_FALSE(f.state->activeVoiceChannel().has_value());
    EXPECT_FALSE(f.state->voice().isConnected());
}

TEST(AppStateVoice, AFailedJoinReportsAndKeepsTheActiveChannel)
{
    VoiceStateFixture f;
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    // The 403 answer's "error" text becomes lastError, and v1 stays the active channel.
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("locked"))));
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Channel access denied"));
    ASSERT_TRUE(f.state->activeVoiceChannel().has_value());
    EXPECT_EQ(f.state->activeVoiceChannel()->id, QStringLiteral("v1"));
}

// Tried by hand: without a sound server the alert said only "Not connected to
// a room." while the sidebar counted the user in the room.
TEST(AppStateVoice, WithoutASoundServerTheAlertSaysSoAndNobodyIsCountedIn)
{
    VoiceStateFixture f;
    // With no sound server the join must stop before it reaches the server: no join-voice request
    // is counted and no room is created.
    f.engine.devices().soundServerRunning = false;
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    EXPECT_EQ(f.state->lastError(), VoiceService::noSoundServerText());
    EXPECT_FALSE(f.state->activeVoiceChannel().has_value());
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/v1/join-voice")), 0);
    EXPECT_EQ(f.engine.lastRoom(), nullptr);

    // Once the server runs, the same join connects.
    f.engine.devices().soundServerRunning = true;
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    ASSERT_TRUE(f.state->activeVoiceChannel().has_value());
    EXPECT_TRUE(f.state->voice().isConnected());
}

TEST(AppStateVoice, AJoinThatFailsInTheRoomWithdrawsWhatTheServerCounts)
{
    VoiceStateFixture f;
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    // A registered failure for "microphone" makes the simulated room fail with this text. The join
    // to v2 gets its token first, so the test expects exactly one leave-voice request for v2.
    f.engine.failures.insert(QStringLiteral("microphone"), QStringLiteral("Not connected."));
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v2"))));
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Not connected."));
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/v2/leave-voice")), 1);
    // A refused join after leaving the old room withdraws the old one.
    f.engine.failures.clear();
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("locked"))));
    // A refused join after rejoining v1 must send v1's leave-voice once and leave the voice
    // service disconnected.
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/v1/leave-voice")), 1);
    EXPECT_FALSE(f.state->voice().isConnected());
}

TEST(AppStateVoice, OnlyTheNewestJoinSetsTheActiveChannel)
{
    VoiceStateFixture f;
    // Holding "connect" keeps the first join in flight inside the simulated room. qWaitFor waits
    // until that room exists before the second join starts.
    f.engine.held.insert(QStringLiteral("connect"));
    auto first = f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.engine.lastRoom() != nullptr; }));
    // Clearing held lets the v2 join connect at once. Releasing "connect" afterwards lets the
    // stale v1 join finish last. The test expects v2 to stay active, with no error and with t2 as
    // the last room's token.
    f.engine.held.clear();
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v2"))));
    f.engine.release(QStringLiteral("connect"));
    QCoro::waitFor(std::move(first));
    ASSERT_TRUE(f.state->activeVoiceChannel().has_value());
    EXPECT_EQ(f.state->activeVoiceChannel()->id, QStringLiteral("v2"));
    EXPECT_FALSE(f.state->lastError().has_value());
    EXPECT_EQ(f.engine.lastRoom()->token(), QStringLiteral("t2"));
}

TEST(AppStateVoice, SigningOutInARoomLeavesItFirst)
{
    VoiceStateFixture f;
    QCoro::waitFor(f.state->joinVoice(VoiceStateFixture::channel(QStringLiteral("v1"))));
    // QPointer turns null if the room is deleted. The final check therefore accepts either a
    // deleted room or one that is no longer connected.
    QPointer<SimulatedRoom> room = f.engine.lastRoom();
    ASSERT_TRUE(room && room->isConnected());
    f.state.reset();
    // processEvents lets queued work from the state's destruction run before the room is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(!room || !room->isConnected());
}
