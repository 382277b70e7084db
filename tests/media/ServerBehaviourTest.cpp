// What real LiveKit servers do that a client must cope with, each played by
// the test media server in a mode of its own (see server.mjs): old servers'
// answers, leave requests that ask the client back, refreshed tokens,
// administrators muting and unpublishing tracks, refused publications.
#include "MediaRoomFixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

using namespace mediatest;
using ServerBehaviourTest = MediaRoomTest;

// Builds a small camera capture, 320x240 at 15 fps, for the video cases.
CameraCaptureOptions smallCamera()
{
    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 15;
    return capture;
}

// Both offers must succeed under this mode: the first, checked by Alice hearing Bob, and a later
// renegotiation for the camera.
TEST_F(ServerBehaviourTest, AnswersWithIdZeroPublishAndRenegotiate)
{
    // Servers before 1.9.1 answer every publisher offer with id 0.
    startServer({QStringLiteral("--mode"), QStringLiteral("answer-id-zero")});
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    // A second offer (the camera) is answered with id 0 too.
    const auto camera = QCoro::waitFor(bob.setCameraEnabled(true, smallCamera(), {}));
    // The error message is streamed only on failure, so a refused camera shows its reason.
    ASSERT_TRUE(camera.ok()) << camera.error().message.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Camera);
            // A non-null shown frame means video was decoded at Alice, not merely announced.
            return pub && !shownFrame(pub->videoTrack).isNull();
        },
        kMediaWaitMs));
}

// Alice mutes, the server forgets her session when connections drop, and she rejoins with a new
// microphone track. That track must be announced muted, must stay silent, and must still unmute.
TEST_F(ServerBehaviourTest, MutedMicrophoneRepublishedAfterARejoinNeverSounds)
{
    startServer({QStringLiteral("--mode"), QStringLiteral("no-resume")});
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(bob, QStringLiteral("alice")).value_or(-200) > -30; },
        kMediaWaitMs));
    ASSERT_TRUE(QCoro::waitFor(alice.setMicrophoneEnabled(false)).ok());
    // Waiting for the level to fall below -60 ensures firstSid is read only after the mute has
    // reached Bob.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(bob, QStringLiteral("alice")).value_or(-200) < -60; }, 10000));
    const QString firstSid =
        publicationOf(bob, QStringLiteral("alice"), TrackSource::Microphone)->sid;
    QSignalSpy published(&bob, &RoomClient::trackPublished);

    server.dropConnections();

    // Until Alice's new microphone track is heard of and for a while after,
    // Bob hears nothing of her, and the track is muted from the first moment.
    double loudest = -200;
    // sinceRepublished stays invalid until a microphone publication with a sid other than firstSid
    // appears. The wait then runs three more seconds, and loudest keeps the highest level across
    // every poll, before and after.
    QElapsedTimer sinceRepublished;
    const bool republished = QTest::qWaitFor(
        [&] {
            loudest = std::max(loudest, heardLevel(bob, QStringLiteral("alice")).value_or(-200));
            const auto mic = publicationOf(bob, QStringLiteral("alice"), TrackSource::Microphone);
            if (mic && mic->sid != firstSid && !sinceRepublished.isValid())
                sinceRepublished.start();
            // Ending only 3000 ms after the new track appears means a short burst of sound right
            // after republishing still raises loudest.
            return sinceRepublished.isValid() && sinceRepublished.elapsed() > 3000;
        },
        kMediaWaitMs);
    ASSERT_TRUE(republished);
    EXPECT_LT(loudest, -60) << "Alice's muted microphone was heard";
    bool sawMicrophone = false;
    // Each spy entry holds the signal's arguments: index 0 is the participant and 1 the
    // publication. Only Alice's microphone entries are checked, and at least one must exist.
    for (const auto &args : published) {
        const auto participant = args.at(0).value<RoomParticipant>();
        const auto pub = args.at(1).value<TrackPublication>();
        if (participant.identity != QStringLiteral("alice") ||
            pub.source != TrackSource::Microphone)
            continue;
        sawMicrophone = true;
        EXPECT_TRUE(pub.isMuted) << "the microphone was published unmuted";
    }
    EXPECT_TRUE(sawMicrophone);
    // Unmuting still works on the new track.
    ASSERT_TRUE(QCoro::waitFor(alice.setMicrophoneEnabled(true)).ok());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(bob, QStringLiteral("alice")).value_or(-200) > -30; },
        kMediaWaitMs));
}

// Each leave action gets a fresh server. "reconnect" and "resume" must keep Bob in the room with
// working audio; "disconnect" must end his session with an error.
TEST_F(ServerBehaviourTest, LeaveRequestsThatAllowReconnectingRejoinOthersEndTheRoom)
{
    struct Case {
        const char *action;
        bool staysInRoom;
    };
    for (const Case &c :
         {Case{"reconnect", true}, Case{"resume", true}, Case{"disconnect", false}}) {
        SCOPED_TRACE(c.action);
        // The server is started here and stopped at the end of each iteration, and the rooms are
        // locals, so the cases share no state.
        startServer();
        LiveKitRoom alice(testIO(440));
        LiveKitRoom bob(testIO(880));
        joinWithMicrophone(alice, QStringLiteral("alice"));
        joinWithMicrophone(bob, QStringLiteral("bob"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
            kMediaWaitMs));
        QSignalSpy disconnected(&bob, &RoomClient::disconnected);

        ASSERT_TRUE(server.command(QStringLiteral("leave bob %1").arg(QLatin1String(c.action))));

        if (c.staysInRoom) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    // Requiring the publisher connection as well as audio shows Bob is publishing
                    // again, not just that earlier audio is still playing.
                    return bob.isPublisherConnected() &&
                           heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30;
                },
                kMediaWaitMs));
            EXPECT_EQ(disconnected.count(), 0);
            EXPECT_TRUE(bob.isConnected());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return disconnected.count() == 1; }, kMediaWaitMs));
            // The disconnected signal carries an optional MediaError. A room ended by the server
            // must set it, with the user-facing message.
            const auto error = disconnected.at(0).at(0).value<std::optional<MediaError>>();
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->message, QStringLiteral("The media server closed the room."));
            EXPECT_FALSE(bob.isCapturing());
        }
        server.stop();
    }
}

// Joins with a token built with a last argument of 5, under a mode that refreshes tokens and
// refuses resumes. The drop therefore forces a full rejoin, which must succeed without emitting
// disconnected.
TEST_F(ServerBehaviourTest, RefreshedTokenServesTheRejoin)
{
    // The first token would be too close to its end to join again with; the
    // server's fresh one replaces it.
    startServer({QStringLiteral("--mode"), QStringLiteral("refresh-token=300,no-resume")});
    LiveKitRoom room(testIO(440));
    QSignalSpy disconnected(&room, &RoomClient::disconnected);
    const auto joined = QCoro::waitFor(room.connectToRoom(
        server.url(), MediaServerProcess::token(QStringLiteral("alice"), QStringLiteral("standup"),
                                                MediaServerProcess::kApiSecret, 5)));
    ASSERT_TRUE(joined.ok()) << joined.error().message.toStdString();
    ASSERT_TRUE(QCoro::waitFor(room.setMicrophoneEnabled(true)).ok());
    QTest::qWait(1000);
    const QString firstSid = room.localSid();

    server.dropConnections();

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return room.localSid() != firstSid && room.isPublisherConnected(); }, kMediaWaitMs));
    EXPECT_EQ(disconnected.count(), 0);
    EXPECT_TRUE(room.isConnected());
}

// Covers four cases: camera and screen share, each unpublished and each muted by the server. In
// every case Bob's client must drop the video publication, stop capturing, emit one
// trackUnpublished for that source and stay connected.
TEST_F(ServerBehaviourTest, ServerUnpublishOrMuteOfATrackStopsItsCapture)
{
    struct Case {
        const char *verb;
        TrackSource source;
        const char *sourceName;
    };
    for (const Case &c : {Case{"unpublish", TrackSource::Camera, "camera"},
                          Case{"mute", TrackSource::Camera, "camera"},
                          Case{"unpublish", TrackSource::ScreenShareVideo, "screen_share"},
                          Case{"mute", TrackSource::ScreenShareVideo, "screen_share"}}) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.sourceName);
        startServer();
        LiveKitRoom alice(testIO(440));
        LiveKitRoom bob(testIO(880));
        ASSERT_TRUE(join(alice, QStringLiteral("alice")).ok());
        ASSERT_TRUE(join(bob, QStringLiteral("bob")).ok());
        if (c.source == TrackSource::Camera) {
            ASSERT_TRUE(QCoro::waitFor(bob.setCameraEnabled(true, smallCamera(), {})).ok());
        } else {
            // The screen track uses a default ScreenCaptureSource at 320x240 and 5 fps, and is
            // published with publishVideoTrack.
            ScreenCaptureOptions options;
            options.dimensions = QSize(320, 240);
            options.fps = 5;
            const auto track =
                bob.createScreenTrack(QStringLiteral("screen"), ScreenCaptureSource{}, options);
            ASSERT_TRUE(QCoro::waitFor(bob.publishVideoTrack(track, {})).ok());
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return publicationOf(alice, QStringLiteral("bob"), c.source).has_value(); },
            kMediaWaitMs));
        // The spy starts only after Alice sees the track, so the single expected emission is
        // caused by the server command.
        QSignalSpy unpublished(&bob, &RoomClient::trackUnpublished);

        ASSERT_TRUE(server.command(
            QStringLiteral("%1 bob %2").arg(QLatin1String(c.verb), QLatin1String(c.sourceName))));

        // A server mute must also empty videoPublications: the client unpublishes a muted video
        // track rather than keeping it muted.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return bob.localParticipant().videoPublications.isEmpty(); }, 10000));
        EXPECT_FALSE(bob.isCapturing());
        ASSERT_EQ(unpublished.count(), 1);
        EXPECT_EQ(unpublished.at(0).at(1).value<TrackPublication>().source, c.source);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !publicationOf(alice, QStringLiteral("bob"), c.source).has_value(); },
            kMediaWaitMs));
        EXPECT_TRUE(bob.isConnected());
        server.stop();
    }
}

// Unlike video, a server mute of the microphone keeps the audio publication: exactly one remains,
// it is marked muted, and Bob can unmute it himself.
TEST_F(ServerBehaviourTest, ServerMuteOfTheMicrophoneSilencesItAndShows)
{
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    QSignalSpy muted(&bob, &RoomClient::trackMuteChanged);

    ASSERT_TRUE(server.command(QStringLiteral("mute bob microphone")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return muted.count() == 1; }, 10000));
    ASSERT_EQ(bob.localParticipant().audioPublications.size(), 1);
    EXPECT_TRUE(bob.localParticipant().audioPublications.first().isMuted);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) < -60; }, 10000));
    // The user unmutes again.
    ASSERT_TRUE(QCoro::waitFor(bob.setMicrophoneEnabled(true)).ok());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
}

// The server refuses camera publication. setCameraEnabled must fail with the server's reason
// within 5000 ms, leaving the microphone publication and the connection in place.
TEST_F(ServerBehaviourTest, RefusedPublicationShowsTheServersReasonAtOnce)
{
    startServer({QStringLiteral("--mode"), QStringLiteral("refuse-publish=camera")});
    LiveKitRoom room(testIO(440));
    joinWithMicrophone(room, QStringLiteral("alice"));
    QElapsedTimer took;
    took.start();

    const auto camera = QCoro::waitFor(room.setCameraEnabled(true, smallCamera(), {}));

    ASSERT_FALSE(camera.ok());
    EXPECT_EQ(camera.error().message,
              QStringLiteral("The media server refused the track: publishing camera is not "
                             "allowed in this room"));
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_TRUE(room.localParticipant().videoPublications.isEmpty());
    EXPECT_EQ(room.localParticipant().audioPublications.size(), 1);
    EXPECT_TRUE(room.isConnected());
}

} // namespace
