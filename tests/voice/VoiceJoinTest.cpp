/*
 * Tests how the voice service joins a channel. It asks the chat server for room credentials,
 * checks the media address, connects a room through the engine and publishes the microphone, and
 * it must undo each finished step when a later one fails or is overtaken. Holding a server route
 * or an engine step freezes a join at that point, so tests can start a leave or a newer join in
 * between. Each case checks the outcome, the room's connection and microphone, and whether the
 * server was asked and later told the user left.
 */
#include "VoiceFixture.h"

#include <gtest/gtest.h>

// ---- the join steps ----

TEST(VoiceJoin, JoinsWithTheServersCredentialsAndPublishesTheMicrophone)
{
    VoiceFixture f;
    // Chosen before joining, so the join itself must select this microphone.
    f.prefs->setAudioInputId(QStringLiteral("sim-mic-usb"));
    const auto outcome = f.join();
    ASSERT_TRUE(outcome.joined());

    // The request: POST with no body.
    ASSERT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/c1/join-voice")), 1);
    // The join is the only request so far, so it is the last one; the bearer token is the one the
    // fixture configured.
    const FakeHttpRequest &request = f.server.requests().last();
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_EQ(request.header("authorization"), "Bearer tok");

    SimulatedRoom *room = f.room();
    ASSERT_NE(room, nullptr);
    // The URL and token come from the fixture's answer for c1.
    EXPECT_EQ(room->url(), QStringLiteral("wss://media.test"));
    EXPECT_EQ(room->token(), QStringLiteral("lk-c1"));
    EXPECT_TRUE(room->microphoneEnabled());
    EXPECT_EQ(f.engine.devices().currentInput, QStringLiteral("sim-mic-usb"));
    EXPECT_TRUE(f.voice->isConnected());
    EXPECT_FALSE(f.voice->isMuted());
    EXPECT_EQ(f.voice->room(), room);
    // Right after joining, the only person listed is the local user.
    EXPECT_EQ(f.names(), QStringList{QStringLiteral("Me")});
    EXPECT_TRUE(f.voice->people().first().isLocal);
}

// arrange changes the fixture before the join so that one step fails. roomMade says whether the
// engine created a room at all.
struct JoinFailureCase {
    const char *name;
    std::function<void(VoiceFixture &)> arrange;
    QString error;
    bool roomMade;
    bool asked;     // the server was asked for the room
    bool withdrawn; // and told afterwards that we are not in it
};

class VoiceJoinFailure : public ::testing::TestWithParam<JoinFailureCase> {};

TEST_P(VoiceJoinFailure, ReportsTheErrorAndLeavesNoRoom)
{
    VoiceFixture f;
    GetParam().arrange(f);
    const auto outcome = f.join();
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error.message, GetParam().error);
    EXPECT_FALSE(f.voice->isConnected());
    EXPECT_EQ(f.voice->room(), nullptr);
    EXPECT_TRUE(f.voice->people().isEmpty());
    // A room counts as made if the engine has a last room or any entry in rooms.
    EXPECT_EQ(f.engine.lastRoom() != nullptr || f.engine.rooms().size() > 0, GetParam().roomMade);
    // No room stays connected or keeps its microphone.
    if (SimulatedRoom *room = f.engine.lastRoom()) {
        EXPECT_FALSE(room->isConnected());
        EXPECT_FALSE(room->microphoneEnabled());
    }
    // Nobody sees us in a room we are not in.
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/c1/join-voice")),
              GetParam().asked ? 1 : 0);
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/c1/leave-voice")),
              GetParam().withdrawn ? 1 : 0);
}

// The cases fail at successive steps. The last one fails before any request: with no sound server
// the join neither asks the server nor makes a room.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceJoinFailure,
    ::testing::Values(
        JoinFailureCase{"server refuses",
                        [](VoiceFixture &f) {
                            // The server refuses with 403 and its error text becomes the message.
                            // No withdrawal is sent, since the server never admitted the user.
                            f.server.route("POST", QStringLiteral("/api/v1/channels/c1/join-voice"),
                                           FakeHttpResponse::json(403, R"({"error":"No access"})"));
                        },
                        QStringLiteral("No access"), false, true, false},
        JoinFailureCase{"undecodable answer",
                        [](VoiceFixture &f) {
                            // A 200 answer without livekit_url fails decoding. The server did
                            // accept the join, so a leave is sent back.
                            f.server.route("POST", QStringLiteral("/api/v1/channels/c1/join-voice"),
                                           FakeHttpResponse::json(200, R"({"token":"x"})"));
                        },
                        QStringLiteral("JoinVoiceResponse.livekitUrl: missing"), false, true, true},
        JoinFailureCase{
            "media server without TLS",
            [](VoiceFixture &f) {
                f.server.route(
                    "POST", QStringLiteral("/api/v1/channels/c1/join-voice"),
                    FakeHttpResponse::json(
                        200, R"({"token":"x","livekit_url":"http://media.test","room_name":"r"})"));
            },
            QStringLiteral("The voice server's address must begin with wss:// (the "
                           "server gave \"http://media.test\")."),
            false, true, true},
        JoinFailureCase{"connection fails",
                        [](VoiceFixture &f) {
                            // A failure keyed by a step name makes that engine step fail with the
                            // given message. Here the room is made but cannot connect.
                            f.engine.failures.insert(QStringLiteral("connect"),
                                                     QStringLiteral("Could not reach the room."));
                        },
                        QStringLiteral("Could not reach the room."), true, true, true},
        JoinFailureCase{"microphone fails",
                        [](VoiceFixture &f) {
                            // The room connects but publishing the microphone fails, so the room
                            // must be left and the occupancy withdrawn.
                            f.engine.failures.insert(QStringLiteral("microphone"),
                                                     QStringLiteral("No microphone."));
                        },
                        QStringLiteral("No microphone."), true, true, true},
        JoinFailureCase{"no sound server",
                        [](VoiceFixture &f) { f.engine.devices().soundServerRunning = false; },
                        VoiceService::noSoundServerText(), false, false, false}));

// The room token and the user's voice go to the media server: plain ws://
// only when the chat server itself is on this machine.
TEST(VoiceJoin, TheMediaServerMustUseTlsUnlessTheChatServerIsOnLoopback)
{
    // Each case pairs a media address with the chat server's URL, or null for none, and says
    // whether the address is allowed.
    struct Case {
        const char *media;
        const char *chat;
        bool accepted;
    };
    const Case cases[] = {
        {"wss://media.example.com", "https://chat.example.com", true},
        {"wss://media.example.com:7880/rtc", "http://10.0.0.5:8765", true},
        {"ws://media.example.com", "https://chat.example.com", false},
        {"ws://10.0.0.7:7880", "http://10.0.0.5:8765", false},
        {"https://media.example.com", "https://chat.example.com", false},
        {"http://127.0.0.1:7880", "http://127.0.0.1:8765", false},
        {"ws://127.0.0.1:7880", "http://127.0.0.1:8765", true},
        {"ws://media.test", "http://localhost:8765", true},
        {"ws://[::1]:7880", "http://[::1]:8765", true},
        {"ws://127.0.0.1:7880", "http://127.0.0.1.example.com:8765", false},
        {"ws://127.0.0.1:7880", nullptr, false},
        {"wss://", "https://chat.example.com", false},
        {"", "http://127.0.0.1:8765", false},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> chat =
            c.chat ? std::optional(QUrl(QString::fromUtf8(c.chat))) : std::nullopt;
        // mediaServerRefusal returns an empty value for an accepted address, so its negation is
        // true exactly when the case is accepted.
        EXPECT_EQ(!VoiceService::mediaServerRefusal(QString::fromUtf8(c.media), chat), c.accepted)
            << c.media << " from " << (c.chat ? c.chat : "no server");
    }
}

TEST(VoiceJoin, MicrophoneFailureDisconnectsBeforeReporting)
{
    VoiceFixture f;
    f.engine.failures.insert(QStringLiteral("microphone"), QStringLiteral("No microphone."));
    // Holding the microphone step stops the join after the room has connected, so the test can
    // watch for the disconnect before letting the failure through.
    f.engine.held.insert(QStringLiteral("microphone"));
    auto task = f.voice->join(QStringLiteral("c1"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.engine.lastRoom() && f.engine.lastRoom()->isConnected(); }));
    // A QPointer, because the service may delete the room once it has left it.
    QPointer<SimulatedRoom> room = f.engine.lastRoom();
    bool disconnected = false;
    QObject::connect(room, &RoomClient::disconnected, [&] { disconnected = true; });
    f.engine.release(QStringLiteral("microphone"));
    // The coroutine reads disconnected as soon as the join's outcome arrives, so it proves the
    // disconnect happened before the failure was reported, not only at some later point.
    auto reported = [&]() -> QCoro::Task<bool> {
        const auto outcome = co_await std::move(task);
        // The room was left before the failure came back.
        co_return outcome.failed() && disconnected;
    };
    EXPECT_TRUE(VoiceFixture::wait(reported()));
    EXPECT_EQ(f.voice->room(), nullptr);
}

TEST(VoiceJoin, ARoomLostWhileJoiningWithdrawsTheOccupancy)
{
    VoiceFixture f;
    f.engine.held.insert(QStringLiteral("microphone"));
    auto task = f.voice->join(QStringLiteral("c1"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.engine.lastRoom() && f.engine.lastRoom()->isConnected(); }));
    // The room is dropped while the join waits on the microphone, so the join must fail with the
    // drop's message.
    f.engine.lastRoom()->drop(MediaError{QStringLiteral("Lost.")});
    VoiceFixture::settle();
    f.engine.release(QStringLiteral("microphone"));
    const auto outcome = VoiceFixture::wait(std::move(task));
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error.message, QStringLiteral("Lost."));
    // The withdrawal may go out after the outcome is returned, so the test waits until exactly one
    // leave request has been sent.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return f.server.count("POST", QStringLiteral("/api/v1/channels/c1/leave-voice")) == 1;
    }));
}

TEST(VoiceJoin, LeavingWithdrawsTheOccupancyAndAJoinAfterwardsWaitsForIt)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // The leave request is held at the server, so leave() cannot finish until release.
    f.server.route("POST", QStringLiteral("/api/v1/channels/c1/leave-voice"),
                   FakeHttpResponse::held());
    auto leaving = f.voice->leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.heldCount() == 1; }));
    // Joining again at once: the server must see the withdrawal first.
    auto joining = f.voice->join(QStringLiteral("c1"));
    // Fifty milliseconds give the new join time to send its request if it did not wait. The count
    // of one is the first join only.
    QTest::qWait(50);
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/c1/join-voice")), 1);
    f.server.release(FakeHttpResponse{204, {}, {}, false});
    VoiceFixture::wait(std::move(leaving));
    ASSERT_TRUE(VoiceFixture::wait(std::move(joining)).joined());
    EXPECT_EQ(f.server.count("POST", QStringLiteral("/api/v1/channels/c1/join-voice")), 2);
    // The final order must be leave and then join, so the server sees the withdrawal before the
    // new join.
    const QList<FakeHttpRequest> &requests = f.server.requests();
    ASSERT_GE(requests.size(), 3);
    EXPECT_EQ(requests[requests.size() - 2].path(),
              QStringLiteral("/api/v1/channels/c1/leave-voice"));
    EXPECT_EQ(requests.last().path(), QStringLiteral("/api/v1/channels/c1/join-voice"));
}

TEST(VoiceJoin, WithoutAMicrophoneJoinsListenOnlyAndSaysSo)
{
    VoiceFixture f;
    // With no inputs the join still succeeds, unpublished and muted, and says it is listen-only.
    f.engine.devices().inputs.clear();
    ASSERT_TRUE(f.join().joined());
    EXPECT_TRUE(f.voice->isConnected());
    EXPECT_FALSE(f.room()->microphonePublished());
    EXPECT_TRUE(f.voice->isMuted());
    EXPECT_EQ(f.voice->error(), VoiceService::listenOnlyText());
    ASSERT_EQ(f.voice->people().size(), 1);
    EXPECT_TRUE(f.voice->people().first().isMuted);

    // Unmuting needs a microphone; once one is plugged in it works.
    VoiceFixture::wait(f.voice->toggleMic());
    EXPECT_TRUE(f.voice->isMuted());
    EXPECT_EQ(f.voice->error(), VoiceService::noMicrophoneText());
    // Once a device exists, the same toggle publishes the microphone and clears the error.
    f.engine.devices().inputs = {{QStringLiteral("usb"), QStringLiteral("USB Microphone")}};
    VoiceFixture::wait(f.voice->toggleMic());
    EXPECT_FALSE(f.voice->isMuted());
    EXPECT_TRUE(f.room()->microphonePublished());
    EXPECT_FALSE(f.voice->people().first().isMuted);
    EXPECT_FALSE(f.voice->error().has_value());
}

TEST(VoiceJoin, ASecondJoinLeavesTheFirstRoomFirst)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    QPointer<SimulatedRoom> first = f.room();
    // A remote person is added so the test can see the list emptied when the old room is left.
    first->addParticipant(QStringLiteral("ava"), QStringLiteral("Ava"));
    VoiceFixture::settle();
    ASSERT_EQ(f.voice->people().size(), 2);

    // While the second join waits for the server, the old room is already left.
    f.server.routeOnce("POST", QStringLiteral("/api/v1/channels/c2/join-voice"),
                       FakeHttpResponse::held());
    // The c2 join is held at the server once, so the checks below see the state between leaving c1
    // and the answer for c2.
    auto task = f.voice->join(QStringLiteral("c2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.heldCount() == 1; }));
    EXPECT_TRUE(!first || !first->isConnected());
    EXPECT_FALSE(f.voice->isConnected());
    EXPECT_TRUE(f.voice->people().isEmpty());
    f.server.release(FakeHttpResponse::json(
        200, R"({"token":"lk-c2","livekit_url":"wss://media.test","room_name":"r"})"));
    EXPECT_TRUE(VoiceFixture::wait(std::move(task)).joined());
    EXPECT_EQ(f.room()->token(), QStringLiteral("lk-c2"));
}

// ---- races: a leave or a newer join overtakes a join in flight ----

struct RaceCase {
    const char *name;
    QString heldStep;      // "server", "connect" or "microphone"
    bool overtakeWithJoin; // else with a leave
};

class VoiceJoinRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(VoiceJoinRace, OvertakenJoinWithdrawsAndNeverPublishes)
{
    VoiceFixture f;
    const RaceCase &c = GetParam();
    // A server hold applies once, to the c1 join request. An engine hold pauses the first join at
    // the step of connecting or publishing.
    if (c.heldStep == QLatin1String("server"))
        f.server.routeOnce("POST", QStringLiteral("/api/v1/channels/c1/join-voice"),
                           FakeHttpResponse::held());
    else
        f.engine.held.insert(c.heldStep);

    auto first = f.voice->join(QStringLiteral("c1"));
    // Waits until the first join has reached its held point: a held request at the server, or a
    // room made by the engine.
    if (c.heldStep == QLatin1String("server"))
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.server.heldCount() == 1; }));
    else
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.engine.lastRoom() != nullptr; }));
    QPointer<SimulatedRoom> firstRoom = f.engine.lastRoom();

    std::optional<QCoro::Task<VoiceJoinOutcome>> second;
    if (c.overtakeWithJoin) {
        // Clearing the holds lets the newer join run through. The first join is still paused and
        // is let go by the release below.
        f.engine.held.clear(); // the newer join goes through at once
        second.emplace(f.voice->join(QStringLiteral("c2")));
    } else {
        // The leave runs to the end while the first join is paused.
        VoiceFixture::wait(f.voice->leave());
    }
    // Now let the first one go on.
    if (c.heldStep == QLatin1String("server"))
        f.server.release(FakeHttpResponse::json(
            200, R"({"token":"lk-c1","livekit_url":"wss://media.test","room_name":"r"})"));
    else
        f.engine.release(c.heldStep);

    // Whichever step was held, the first join ends as Superseded. Its room, if it still exists, is
    // neither connected nor sending microphone audio.
    const auto outcome = VoiceFixture::wait(std::move(first));
    EXPECT_EQ(outcome.status, VoiceJoinOutcome::Status::Superseded);
    if (firstRoom) {
        EXPECT_FALSE(firstRoom->isConnected());
        EXPECT_FALSE(firstRoom->microphoneEnabled());
    }
    if (c.overtakeWithJoin) {
        EXPECT_TRUE(VoiceFixture::wait(std::move(*second)).joined());
        EXPECT_TRUE(f.voice->isConnected());
        EXPECT_EQ(f.room()->token(), QStringLiteral("lk-c2"));
        // The service's room is the c2 room, not the first one.
        EXPECT_NE(f.voice->room(), firstRoom.data());
    } else {
        EXPECT_FALSE(f.voice->isConnected());
        EXPECT_EQ(f.voice->room(), nullptr);
        // The first join's room, if the server answer made one, was never connected.
        for (const auto &room : f.engine.rooms()) {
            if (room) {
                EXPECT_FALSE(room->isConnected());
            }
        }
        // And the server no longer counts us in it.
        EXPECT_GE(f.server.count("POST", QStringLiteral("/api/v1/channels/c1/leave-voice")), 1);
        // The last request is the c1 withdrawal, so it came after the c1 join request released
        // above.
        EXPECT_EQ(f.server.requests().last().path(),
                  QStringLiteral("/api/v1/channels/c1/leave-voice"));
    }
}

// Each held step is paired with both kinds of overtaking, giving six cases.
INSTANTIATE_TEST_SUITE_P(Cases, VoiceJoinRace,
                         ::testing::Values(RaceCase{"server, join", "server", true},
                                           RaceCase{"server, leave", "server", false},
                                           RaceCase{"connect, join", "connect", true},
                                           RaceCase{"connect, leave", "connect", false},
                                           RaceCase{"microphone, join", "microphone", true},
                                           RaceCase{"microphone, leave", "microphone", false}));

// ---- leaving ----

TEST(VoiceJoin, LeaveResetsTheSessionButKeepsErrorAndVolumes)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // A master volume, a per-person volume, a camera and an error are set up so the test can see
    // which of them survive leave.
    f.voice->setMasterVolume(1.5);
    f.voice->setVolume(0.5, QStringLiteral("ava"), VoiceAudioSource::Mic);
    VoiceFixture::wait(f.voice->toggleCamera());
    f.screens.answer = MediaError{QStringLiteral("x")};
    // The screen lister answers with an error, which the service keeps as its error.
    VoiceFixture::wait(f.voice->loadScreenSources()); // sets an error
    ASSERT_TRUE(f.voice->isCameraOn());
    ASSERT_TRUE(f.voice->error().has_value());
    QPointer<SimulatedRoom> room = f.room();

    // Leave stops the camera and empties the session, and the mute flag goes back to false, but
    // the error and the volumes stay.
    VoiceFixture::wait(f.voice->leave());
    EXPECT_TRUE(!room || !room->isConnected());
    EXPECT_TRUE(!room || !room->cameraCapturing());
    EXPECT_EQ(f.voice->room(), nullptr);
    EXPECT_FALSE(f.voice->isConnected());
    EXPECT_FALSE(f.voice->isCameraOn());
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_FALSE(f.voice->isMuted());
    EXPECT_TRUE(f.voice->people().isEmpty());
    EXPECT_FALSE(f.voice->screenPublication().has_value());
    EXPECT_TRUE(f.voice->error().has_value());
    EXPECT_DOUBLE_EQ(f.voice->masterVolume(), 1.5);
    EXPECT_DOUBLE_EQ(f.voice->volume(QStringLiteral("ava"), VoiceAudioSource::Mic), 0.5);
}

TEST(VoiceJoin, ASuccessfulJoinClearsAnEarlierError)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // Dropping the room sets its error; a later join that succeeds must clear it.
    f.room()->drop(MediaError{QStringLiteral("Connection lost")});
    VoiceFixture::settle();
    ASSERT_EQ(f.voice->error(), QStringLiteral("Connection lost"));
    ASSERT_TRUE(f.join().joined());
    EXPECT_FALSE(f.voice->error().has_value());
}

// ---- the service goes away while in a room (sign-out) ----

TEST(VoiceJoin, DestroyingTheServiceLeavesTheRoomAndStopsCapture)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    QPointer<SimulatedRoom> room = f.room();
    ASSERT_TRUE(room->cameraCapturing());
    // Destroying the service, as on sign-out, must disconnect the room and stop the camera. The
    // room may also be deleted, which the QPointer shows.
    f.voice.reset();
    VoiceFixture::settle();
    EXPECT_TRUE(!room || (!room->isConnected() && !room->cameraCapturing()));
}

TEST(VoiceJoin, AJoinInFlightNeverResumesIntoADestroyedService)
{
    VoiceFixture f;
    // The join is paused at the microphone when the service is destroyed. Once released, it ends
    // as Superseded and never enables the microphone.
    f.engine.held.insert(QStringLiteral("microphone"));
    auto task = f.voice->join(QStringLiteral("c1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.engine.lastRoom() != nullptr; }));
    QPointer<SimulatedRoom> room = f.room();
    f.voice.reset();
    f.engine.release(QStringLiteral("microphone"));
    const auto outcome = VoiceFixture::wait(std::move(task));
    EXPECT_EQ(outcome.status, VoiceJoinOutcome::Status::Superseded);
    EXPECT_TRUE(!room || !room->microphoneEnabled());
}
