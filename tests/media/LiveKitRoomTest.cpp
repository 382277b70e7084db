// The LiveKit engine end to end: two rooms of our own client in one process
// talk through the test media server (a real LiveKit-signalling SFU double)
// over real WebRTC on loopback, with test tones and test patterns as media.
#include "MediaRoomFixture.h"

#include "voice/livekit/SignalClient.h"

#include <QSignalSpy>

#include <functional>

namespace {

using namespace mediatest;
using LiveKitRoomTest = MediaRoomTest;

// Both rooms join the default room "standup" with a distinct test tone (440 Hz and 880 Hz), so a
// level one of them hears can only come from the other's microphone.
TEST_F(LiveKitRoomTest, TwoClientsHearEachOtherSetVolumesAndSeeWhoSpeaks)
{
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    // The spy is made before anyone joins, so the participantConnected that Bob's join causes is
    // caught; Alice joins first, so Bob is the only newcomer she sees and the count settles at 1.
    QSignalSpy aliceSawJoin(&alice, &RoomClient::participantConnected);
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    EXPECT_TRUE(alice.isConnected());
    // qWaitFor spins the event loop while it polls, which is what lets the engine's signals and
    // network events arrive during the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return aliceSawJoin.count() == 1; }, kMediaWaitMs));
    // The signal's first argument is a RoomParticipant carried in a QVariant.
    EXPECT_EQ(aliceSawJoin.at(0).at(0).value<RoomParticipant>().identity, QStringLiteral("bob"));
    // The display name is the identity upper-cased, because MediaServerProcess::token puts
    // identity.toUpper() in the name claim.
    EXPECT_EQ(remoteNamed(bob, QStringLiteral("alice"))->name, QStringLiteral("ALICE"));

    // Each hears the other's tone well above silence.
    for (auto [listener, speaker] :
         {std::pair{&alice, QStringLiteral("bob")}, std::pair{&bob, QStringLiteral("alice")}}) {
        // value_or(-200) counts a track that is not playing yet as far below the -30 dB mark, so
        // the wait keeps polling until the track exists and is loud.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return heardLevel(*listener, speaker).value_or(-200) > -30; }, kMediaWaitMs))
            << speaker.toStdString() << " is not heard";
    }

    // Volume 0 silences that person for this listener only; 1.0 brings them back.
    auto bobsMic = publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone);
    // ASSERT rather than EXPECT, because the lines below dereference both.
    ASSERT_TRUE(bobsMic && bobsMic->audioTrack);
    bobsMic->audioTrack->setVolume(0.0);
    // Here value_or(0) makes a missing reading count as not silent, so the wait ends only on a
    // measured level below -90 dB.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(0) < -90; }, 10000));
    // Checked once, without waiting: Bob hears Alice, and Alice's volume change did not reach him.
    EXPECT_GT(heardLevel(bob, QStringLiteral("alice")).value_or(-200), -30);
    // Volume 1.0 restores the tone to above -30 dB within the same 10 s window used for silencing
    // it.
    bobsMic->audioTrack->setVolume(1.0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; }, 10000));

    // The server's speaker updates flag the person whose tone plays.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // remoteNamed returns a copy of the participant, so it is looked up again on each poll
            // to see fresh speaking state.
            const auto p = remoteNamed(alice, QStringLiteral("bob"));
            return p && p->isSpeaking;
        },
        kMediaWaitMs));
    // A muted microphone stops speaking and shows as muted to the others.
    ASSERT_TRUE(QCoro::waitFor(bob.setMicrophoneEnabled(false)).ok());
    // Muting keeps the publication: Alice should see it flagged isMuted and Bob no longer flagged
    // as speaking.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone);
            const auto p = remoteNamed(alice, QStringLiteral("bob"));
            return pub && pub->isMuted && p && !p->isSpeaking;
        },
        kMediaWaitMs));
    // Switching the microphone back on unmutes it, and only isMuted is awaited here.
    ASSERT_TRUE(QCoro::waitFor(bob.setMicrophoneEnabled(true)).ok());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone);
            return pub && !pub->isMuted;
        },
        kMediaWaitMs));
}

// Bob publishes a 320 × 240 camera at 15 fps. Alice must decode it at exactly that size, and
// switching it off must withdraw only the camera.
TEST_F(LiveKitRoomTest, CameraOnShowsFramesToOthersAndOffWithdrawsIt)
{
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));

    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 15;
    VideoPublishOptions publish;
    publish.encoding = VideoEncoding{500000, 15};
    // The error message is built only when the assertion fails.
    const auto on = QCoro::waitFor(bob.setCameraEnabled(true, capture, publish));
    ASSERT_TRUE(on.ok()) << on.error().message.toStdString();

    // Bob sees his own preview; Alice decodes his frames at the size sent.
    ASSERT_EQ(bob.localParticipant().videoPublications.size(), 1);
    // Bob's own publication carries the local preview track that his capture feeds.
    const auto preview = bob.localParticipant().videoPublications.first().videoTrack;
    ASSERT_TRUE(preview);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->currentFrame().isNull(); }, kMediaWaitMs));
    // Declared outside the lambda, so the track found while waiting stays available for the frame
    // spy below.
    std::shared_ptr<VideoTrack> remote;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Camera);
            remote = pub ? pub->videoTrack : nullptr;
            // shownFrame asks for frames as a large viewer would (4096 × 4096), so getting exactly
            // 320 × 240 shows frames arrive at the size sent rather than scaled to the viewer.
            return shownFrame(remote).size() == QSize(320, 240);
        },
        kMediaWaitMs));
    ASSERT_TRUE(remote);
    // Counting frameChanged after the first frame checks that the stream keeps flowing, not just
    // that one frame came.
    QSignalSpy frames(remote.get(), &VideoTrack::frameChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 5; }, kMediaWaitMs));

    // The spy is made before the camera goes off, so the trackUnpublished it causes cannot be
    // missed.
    QSignalSpy unpublished(&alice, &RoomClient::trackUnpublished);
    // The same capture and publish options are passed when switching off.
    ASSERT_TRUE(QCoro::waitFor(bob.setCameraEnabled(false, capture, publish)).ok());
    // Bob's local list is already empty once setCameraEnabled(false) has finished, without waiting
    // for the server.
    EXPECT_TRUE(bob.localParticipant().videoPublications.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !publicationOf(alice, QStringLiteral("bob"), TrackSource::Camera).has_value();
        },
        kMediaWaitMs));
    // At least one unpublish is required. The last one's second argument (index 1) is the
    // withdrawn TrackPublication, and it must be the camera and not the microphone.
    ASSERT_GE(unpublished.count(), 1);
    EXPECT_EQ(unpublished.last().at(1).value<TrackPublication>().source, TrackSource::Camera);
    // The microphone is untouched and Alice still hears Bob.
    EXPECT_GT(heardLevel(alice, QStringLiteral("bob")).value_or(-200), -30);
}

// A source the desktop portal chose holds the desktop's screen-cast session,
// which its last copy ends: a withdrawn share keeps no copy of it.
TEST_F(LiveKitRoomTest, AWithdrawnScreenShareLetsGoOfItsSource)
{
    // Bob alone is enough here: only the lifetime of his share's source is checked.
    startServer();
    LiveKitRoom bob(testIO(880));
    ASSERT_TRUE(join(bob, QStringLiteral("bob")).ok());
    ScreenCaptureSource source;
    // The descriptor holder is shared; its last owner going away is what ends the screen-cast
    // session.
    source.pipeWireFd = std::make_shared<const int>(-1);
    // A weak_ptr watches the holder's lifetime without keeping it alive.
    const std::weak_ptr<const int> session = source.pipeWireFd;
    ScreenCaptureOptions options;
    options.dimensions = QSize(320, 240);
    options.fps = 5;
    // The source is moved into the track, so from here only the engine's objects own the holder.
    auto track = bob.createScreenTrack(QStringLiteral("screen_share"), std::move(source), options);
    const auto publication = QCoro::waitFor(bob.publishVideoTrack(track, {}));
    ASSERT_TRUE(publication.ok()) << publication.error().message.toStdString();
    track.reset();
    EXPECT_FALSE(session.expired()) << "kept while shared";
    // After unpublishing, no copy of the holder may remain, so the weak_ptr has expired.
    QCoro::waitFor(bob.unpublish(publication.value(), true));
    EXPECT_TRUE(session.expired());
}

// Each camera or share is a new media section in the publisher's offer, and
// the server answers every offer: switching one on a second time in the same
// room works as the first time did, beside a published microphone.
TEST_F(LiveKitRoomTest, VideoSwitchedOffAndOnAgainIsSeenAgain)
{
    // The same two rounds of switching video on and off are run for a camera and for a screen
    // share.
    startServer();
    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 10;
    ScreenCaptureOptions screenOptions;
    screenOptions.dimensions = QSize(320, 240);
    screenOptions.fps = 5;
    using On = std::function<MediaResult<LocalPublication>(LiveKitRoom &)>;
    using Off = std::function<void(LiveKitRoom &, const LocalPublication &)>;
    // Each case pairs a track source with functions that switch it on in a room and switch it off
    // again.
    struct Case {
        TrackSource source;
        On on;
        Off off;
    };
    const Case cases[] = {
        {TrackSource::Camera,
         [&](LiveKitRoom &room) -> MediaResult<LocalPublication> {
             const auto on = QCoro::waitFor(room.setCameraEnabled(true, capture, {}));
             if (!on.ok())
                 return on.error();
             // The camera's off function ignores the publication, so an empty LocalPublication
             // only signals success.
             return LocalPublication{};
         },
         [&](LiveKitRoom &room, const LocalPublication &) {
             EXPECT_TRUE(QCoro::waitFor(room.setCameraEnabled(false, capture, {})).ok());
         }},
        {TrackSource::ScreenShareVideo,
         [&](LiveKitRoom &room) {
             // A default ScreenCaptureSource is enough for the test media.
             auto track = room.createScreenTrack(QStringLiteral("screen_share"),
                                                 ScreenCaptureSource{}, screenOptions);
             return QCoro::waitFor(room.publishVideoTrack(track, {}));
         },
         [&](LiveKitRoom &room, const LocalPublication &publication) {
             QCoro::waitFor(room.unpublish(publication, true));
         }},
    };
    // Each case uses its own room name, built from the source's number (for example "room-1"), and
    // new rooms for Alice and Bob, which are destroyed at the end of the iteration, so nothing
    // carries over between cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << int(c.source));
        const QString room = QStringLiteral("room-%1").arg(int(c.source));
        LiveKitRoom alice(testIO(440));
        LiveKitRoom bob(testIO(880));
        ASSERT_TRUE(join(alice, QStringLiteral("alice"), room).ok());
        ASSERT_TRUE(join(bob, QStringLiteral("bob"), room).ok());
        // The microphone is published first, so each video section is added beside an audio
        // section that already exists.
        ASSERT_TRUE(QCoro::waitFor(bob.setMicrophoneEnabled(true)).ok());
        // The second round proves that a second offer, with a new media section in a room already
        // in use, is answered and shown like the first.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            const auto published = c.on(bob);
            ASSERT_TRUE(published.ok()) << published.error().message.toStdString();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto pub = publicationOf(alice, QStringLiteral("bob"), c.source);
                    return pub && !shownFrame(pub->videoTrack).isNull();
                },
                kMediaWaitMs));
            // Switched off inside the round, so the next round starts with no video published.
            c.off(bob, published.value());
            EXPECT_TRUE(bob.localParticipant().videoPublications.isEmpty());
            // Alice must see the publication gone before the next round, so the next round's check
            // finds the new track, not the old one.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return !publicationOf(alice, QStringLiteral("bob"), c.source); },
                kMediaWaitMs));
        }
    }
}

// Leaving on purpose must stop capture, emit exactly one error-free disconnected, and leave Alice
// connected and seeing Bob go.
TEST_F(LiveKitRoomTest, LeavingStopsCaptureAndOthersSeeThePersonGo)
{
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    // Alice must see Bob before the spies are made, so his leaving is a change she can observe.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return remoteNamed(alice, QStringLiteral("bob")).has_value(); }, kMediaWaitMs));
    QSignalSpy gone(&alice, &RoomClient::participantDisconnected);
    QSignalSpy bobDisconnected(&bob, &RoomClient::disconnected);

    // The result of disconnectFromRoom is not checked; the state and signals below are.
    QCoro::waitFor(bob.disconnectFromRoom());

    EXPECT_FALSE(bob.isConnected());
    EXPECT_FALSE(bob.isCapturing());
    // Exactly one disconnected signal comes, and it has already been emitted when
    // disconnectFromRoom finishes.
    ASSERT_EQ(bobDisconnected.count(), 1);
    // An empty optional MediaError marks a leave the user asked for, as opposed to one caused by a
    // failure.
    EXPECT_FALSE(bobDisconnected.at(0).at(0).value<std::optional<MediaError>>().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return gone.count() == 1; }, kMediaWaitMs));
    EXPECT_EQ(gone.at(0).at(0).value<RoomParticipant>().identity, QStringLiteral("bob"));
    EXPECT_TRUE(alice.remoteParticipants().isEmpty());
    EXPECT_TRUE(alice.isConnected());
}

// A token signed with a secret other than the server's must fail to connect, with a message meant
// for the user.
TEST_F(LiveKitRoomTest, TokenSignedWithAnotherSecretIsRefused)
{
    startServer();
    LiveKitRoom room(testIO(440));
    const auto result = QCoro::waitFor(room.connectToRoom(
        server.url(), MediaServerProcess::token(QStringLiteral("mallory"),
                                                QStringLiteral("standup"), "wrong secret")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, QStringLiteral("The media server refused the room token."));
    EXPECT_FALSE(room.isConnected());
}

// SIGKILL with no goodbye: the room must notice by itself that it lost the connection and report
// an error.
TEST_F(LiveKitRoomTest, ServerGoneMidCallEndsTheRoomWithAnError)
{
    startServer();
    LiveKitRoom room(testIO(440));
    joinWithMicrophone(room, QStringLiteral("alice"));
    QSignalSpy disconnected(&room, &RoomClient::disconnected);

    server.kill();

    // Losing the server is reported once, with a MediaError this time, unlike a requested leave.
    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnected.count() == 1; }, kMediaWaitMs));
    const auto error = disconnected.at(0).at(0).value<std::optional<MediaError>>();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, QStringLiteral("The connection to the media server was lost."));
    EXPECT_FALSE(room.isConnected());
    EXPECT_FALSE(room.isCapturing());
}

// In no-resume mode the server cannot continue the session after a drop, so the client must join
// again and publish its tracks again.
TEST_F(LiveKitRoomTest, DroppedSignallingRejoinsAndPublishesTheSameTracksAgain)
{
    // A server that forgets the session at once: no resume, a new join.
    startServer({QStringLiteral("--mode"), QStringLiteral("no-resume")});
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    // Alice mutes before the drop, so the rejoin must carry the muted state too.
    ASSERT_TRUE(QCoro::waitFor(alice.setMicrophoneEnabled(false)).ok());
    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 15;
    ASSERT_TRUE(QCoro::waitFor(bob.setCameraEnabled(true, capture, {})).ok());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    // The microphone's sid before the drop; a new join publishes a new track with a different sid.
    const QString firstMicSid =
        publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone)->sid;
    QSignalSpy aliceDisconnected(&alice, &RoomClient::disconnected);
    QSignalSpy bobDisconnected(&bob, &RoomClient::disconnected);

    // SIGUSR2 makes the server drop all signalling connections while it keeps running.
    server.dropConnections();

    // Both come back on their own: Alice hears Bob's new microphone track and
    // sees his camera again; Bob sees Alice's microphone still muted.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto mic = publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone);
            return mic && mic->sid != firstMicSid &&
                   heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30;
        },
        kMediaWaitMs));
    // Bob's camera must be published again too, and Alice must decode frames from it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto camera = publicationOf(alice, QStringLiteral("bob"), TrackSource::Camera);
            return camera && !shownFrame(camera->videoTrack).isNull();
        },
        kMediaWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto mic = publicationOf(bob, QStringLiteral("alice"), TrackSource::Microphone);
            return mic && mic->isMuted;
        },
        kMediaWaitMs));
    EXPECT_TRUE(alice.isConnected());
    EXPECT_TRUE(bob.isConnected());
    // The rejoin happens silently: neither room emits disconnected.
    EXPECT_EQ(aliceDisconnected.count(), 0);
    EXPECT_EQ(bobDisconnected.count(), 0);
    // Alice still has exactly one audio publication, and it stays muted after the rejoin.
    ASSERT_EQ(alice.localParticipant().audioPublications.size(), 1);
    EXPECT_TRUE(alice.localParticipant().audioPublications.first().isMuted);
}

// A 5-second lifetime gives exp = now + 5. That is enough for the first join, but a rejoin after
// the drop is refused, so the room ends with the lost-connection error.
TEST_F(LiveKitRoomTest, DroppedSignallingWithATokenAboutToExpireEndsTheRoom)
{
    startServer();
    LiveKitRoom room(testIO(440));
    // Valid for the join, but too close to its end to join again with.
    const auto joined = QCoro::waitFor(room.connectToRoom(
        server.url(), MediaServerProcess::token(QStringLiteral("alice"), QStringLiteral("standup"),
                                                MediaServerProcess::kApiSecret, 5)));
    ASSERT_TRUE(joined.ok()) << joined.error().message.toStdString();
    QSignalSpy disconnected(&room, &RoomClient::disconnected);

    // Unlike the no-resume case, here the room cannot get back in after the drop.
    server.dropConnections();

    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnected.count() == 1; }, kMediaWaitMs));
    const auto error = disconnected.at(0).at(0).value<std::optional<MediaError>>();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, QStringLiteral("The connection to the media server was lost."));
    EXPECT_FALSE(room.isConnected());
}

TEST_F(LiveKitRoomTest, MediaThatNeverConnectsEndsTheRoomWithAnError)
{
    // With no ICE address, signalling works but media never connects; the 8000 ms media-connect
    // limit in testIO ends the room well within the 30 s wait.
    startServer({QStringLiteral("--ice-address"), QStringLiteral("none")});
    LiveKitRoom room(testIO(440));
    QSignalSpy disconnected(&room, &RoomClient::disconnected);
    joinWithMicrophone(room, QStringLiteral("alice"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnected.count() == 1; }, kMediaWaitMs));
    const auto error = disconnected.at(0).at(0).value<std::optional<MediaError>>();
    ASSERT_TRUE(error.has_value());
    // Signalling succeeded, so the error names the media connection, not the server connection.
    EXPECT_EQ(error->message, QStringLiteral("The media connection to the server failed."));
    EXPECT_FALSE(room.isCapturing());
}

// Case by case: ws stays ws, https becomes wss, http becomes ws, a base path is kept and a
// trailing slash does not double it. The token "t&x" is percent-encoded as t%26x, so it cannot
// split the query.
TEST(LiveKitSignalAddress, IsBuiltFromTheServerAddress)
{
    struct Case {
        const char *base;
        const char *expectedPrefix;
    };
    for (const Case &c : {Case{"ws://127.0.0.1:7880", "ws://127.0.0.1:7880/rtc?access_token=t%26x"},
                          Case{"https://media.example/", "wss://media.example/rtc?access_token="},
                          Case{"http://host/livekit", "ws://host/livekit/rtc?access_token="}}) {
        // FullyEncoded keeps the percent-escapes in the compared string.
        const QString url =
            SignalClient::rtcUrl(QUrl(QString::fromLatin1(c.base)), QStringLiteral("t&x"))
                .toString(QUrl::FullyEncoded);
        EXPECT_TRUE(url.startsWith(QString::fromLatin1(c.expectedPrefix))) << url.toStdString();
        // Each URL must also carry auto_subscribe=1 and protocol=9.
        EXPECT_TRUE(url.contains(QStringLiteral("&auto_subscribe=1"))) << url.toStdString();
        EXPECT_TRUE(url.contains(QStringLiteral("&protocol=9"))) << url.toStdString();
    }
}

} // namespace
