/*
 * Checks how the voice session turns the simulated room's participants and tracks into its people
 * list, and how room events change that list. The local person comes first, remotes follow in room
 * order, and each person holds one track per source, with video filled only when it is unmuted and
 * subscribed. Room events take effect after VoiceFixture::settle lets queued work run, so most
 * steps change the room and then settle before checking. Other tests cover ending the session when
 * the server disconnects, ignoring events from a room already left, and playing chimes only for
 * others who arrive or leave after our own join finished.
 */
#include "VoiceFixture.h"

#include <gtest/gtest.h>

namespace {

const QString ava = QStringLiteral("ava");
const QString ben = QStringLiteral("ben");

// Finds a person by id in the current people list and returns null when none matches, so callers
// can check for absence.
const VoicePerson *person(const VoiceFixture &f, const QString &id)
{
    for (const VoicePerson &p : f.voice->people())
        if (p.id == id)
            return &p;
    return nullptr;
}

} // namespace

// ---- building a person ----

struct NameCase {
    // Identity and display name as the room reports them; either may be absent.
    std::optional<QString> identity;
    std::optional<QString> name;
    // Name and id that the people list is expected to show for that participant.
    QString shownName;
    QString id;
};

class VoicePersonName : public ::testing::TestWithParam<NameCase> {};

TEST_P(VoicePersonName, NameFallsBackToIdentityThenGuest)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    // After joining, the local person is entry 0, so the added participant is expected at index 1.
    f.room()->addParticipant(GetParam().identity, GetParam().name);
    VoiceFixture::settle();
    ASSERT_EQ(f.voice->people().size(), 2);
    EXPECT_EQ(f.voice->people()[1].name, GetParam().shownName);
    EXPECT_EQ(f.voice->people()[1].id, GetParam().id);
    EXPECT_FALSE(f.voice->people()[1].isLocal);
}

// An empty name is treated like a missing one and falls back to the identity. With no identity,
// the name is "Guest" unless a display name is given, and the id stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoicePersonName,
    ::testing::Values(
        NameCase{QStringLiteral("ava"), QStringLiteral("Ava L"), QStringLiteral("Ava L"),
                 QStringLiteral("ava")},
        NameCase{QStringLiteral("ava"), QString(), QStringLiteral("ava"), QStringLiteral("ava")},
        NameCase{QStringLiteral("ava"), std::nullopt, QStringLiteral("ava"), QStringLiteral("ava")},
        NameCase{std::nullopt, std::nullopt, QStringLiteral("Guest"), QString()},
        NameCase{std::nullopt, QStringLiteral("Visitor"), QStringLiteral("Visitor"), QString()}));

TEST(VoicePeople, LocalFirstThenRemotesInRoomOrder)
{
    VoiceFixture f;
    // The engine lists Ben before Ava, so the expected order is Me, Ben, Ava: room order, not
    // alphabetical.
    f.engine.alreadyInRoom = {{ben, QStringLiteral("Ben"), {}, false},
                              {ava, QStringLiteral("Ava"), {}, false}};
    ASSERT_TRUE(f.join().joined());
    EXPECT_EQ(f.names(),
              (QStringList{QStringLiteral("Me"), QStringLiteral("Ben"), QStringLiteral("Ava")}));
    EXPECT_TRUE(f.voice->people()[0].isLocal);
}

TEST(VoicePeople, TracksAreSortedBySource)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    SimulatedRoom *room = f.room();
    room->addParticipant(ava, QStringLiteral("Ava"));
    room->publish(ava, TrackSource::Camera);
    room->publish(ava, TrackSource::ScreenShareVideo);
    room->publish(ava, TrackSource::Unknown); // audio of any other source counts as microphone
    ASSERT_TRUE(room->audioTrack(ava, TrackSource::Unknown));
    VoiceFixture::settle();
    // With no Microphone track yet, the Unknown-source audio fills micAudio.
    EXPECT_EQ(person(f, ava)->micAudio, room->audioTrack(ava, TrackSource::Unknown));
    room->publish(ava, TrackSource::Microphone); // the last one wins
    room->publish(ava, TrackSource::ScreenShareAudio);
    VoiceFixture::settle();
    const VoicePerson *p = person(f, ava);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->camera, room->videoTrack(ava, TrackSource::Camera));
    EXPECT_EQ(p->screen, room->videoTrack(ava, TrackSource::ScreenShareVideo));
    EXPECT_EQ(p->micAudio, room->audioTrack(ava, TrackSource::Microphone));
    EXPECT_EQ(p->screenAudio, room->audioTrack(ava, TrackSource::ScreenShareAudio));
    EXPECT_TRUE(f.voice->hasAudio(ava, VoiceAudioSource::Mic));
    EXPECT_TRUE(f.voice->hasAudio(ava, VoiceAudioSource::Screen));
    // hasAudio is false for an id not in the room and for the local person, whose id is "me" as
    // the speaker test shows.
    EXPECT_FALSE(f.voice->hasAudio(QStringLiteral("nobody"), VoiceAudioSource::Mic));
    EXPECT_FALSE(f.voice->hasAudio(QStringLiteral("me"), VoiceAudioSource::Mic));
}

TEST(VoicePeople, MutedOrAbsentVideoIsLeftOutUntilItChanges)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    SimulatedRoom *room = f.room();
    room->addParticipant(ava, QStringLiteral("Ava"));
    // A muted camera and an unsubscribed screen share are both left out of the person until the
    // track changes.
    room->publish(ava, TrackSource::Camera, /*muted*/ true);
    room->publish(ava, TrackSource::ScreenShareVideo, false, /*subscribed*/ false);
    VoiceFixture::settle();
    EXPECT_FALSE(person(f, ava)->camera);
    EXPECT_FALSE(person(f, ava)->screen);
    // Unmuting triggers a rebuild that now includes the camera, and unpublishing removes it again.
    room->setTrackMuted(ava, TrackSource::Camera, false);
    VoiceFixture::settle();
    EXPECT_TRUE(person(f, ava)->camera);
    room->unpublishTrack(ava, TrackSource::Camera);
    VoiceFixture::settle();
    EXPECT_FALSE(person(f, ava)->camera);
}

TEST(VoicePeople, LocalVideoShowsOnlyWhileSwitchedOn)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    ASSERT_TRUE(f.voice->people()[0].camera);
    // The client still lists the camera, but we switched it off.
    f.engine.failures.insert(QStringLiteral("camera"), QStringLiteral("busy"));
    // With the engine failing the camera, switching off fails, the camera stays on and the error
    // gets the "Camera failed: " prefix.
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_TRUE(f.voice->isCameraOn()); // failure keeps the state
    EXPECT_EQ(f.voice->error(), QStringLiteral("Camera failed: busy"));
    f.engine.failures.clear();
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_FALSE(f.voice->isCameraOn());
    EXPECT_FALSE(f.voice->people()[0].camera);
    // The local entry carries no mic audio track in this state.
    EXPECT_FALSE(f.voice->people()[0].micAudio);
}

// ---- room events ----

TEST(VoicePeople, SpeakersChangeOnlyTheSpeakingFlags)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    SimulatedRoom *room = f.room();
    room->addParticipant(ava, QStringLiteral("Ava"));
    room->addParticipant(std::nullopt, QStringLiteral("Nobody"));
    VoiceFixture::settle();
    // The snapshot lets each person be compared field by field, with only isSpeaking allowed to
    // change.
    const auto before = f.voice->people();
    // The speaker list names Ava and the local id; the participant without an identity cannot
    // match and stays silent.
    room->setSpeakers({ava, QStringLiteral("me")});
    VoiceFixture::settle();
    ASSERT_EQ(f.voice->people().size(), 3);
    EXPECT_TRUE(f.voice->people()[0].isSpeaking);
    EXPECT_TRUE(f.voice->people()[1].isSpeaking);
    EXPECT_FALSE(f.voice->people()[2].isSpeaking);
    for (int i = 0; i < 3; ++i) {
        VoicePerson expected = before[i];
        expected.isSpeaking = f.voice->people()[i].isSpeaking;
        EXPECT_EQ(f.voice->people()[i], expected);
    }
    // An empty speaker list clears every flag.
    room->setSpeakers({});
    VoiceFixture::settle();
    EXPECT_FALSE(f.voice->people()[1].isSpeaking);
}

TEST(VoicePeople, ARebuildTakesSpeakingFromTheParticipants)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    f.room()->addParticipant(ava, QStringLiteral("Ava"));
    f.room()->setSpeakers({ava});
    VoiceFixture::settle();
    // Publishing rebuilds the list from the participants, and the speaking flag must survive,
    // because it is read from them rather than kept from the last speaker event.
    f.room()->publish(ava, TrackSource::Microphone); // any rebuild
    VoiceFixture::settle();
    EXPECT_TRUE(person(f, ava)->isSpeaking);
}

TEST(VoicePeople, DisconnectionByTheServerEndsTheSessionAndCapture)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    VoiceFixture::wait(f.voice->toggleCamera());
    f.screens.answer = ScreenListing{{FakeScreens::display(1, 800, 600)}, 1};
    VoiceFixture::wait(f.voice->loadScreenSources());
    VoiceFixture::wait(f.voice->startScreenShare(f.voice->screenSources().first()));
    ASSERT_TRUE(f.voice->isScreenSharing());
    // Muting Ava before the drop lets the test check that per-person choices outlive the session.
    f.voice->toggleMute(ava, VoiceAudioSource::Mic);

    // Dropping with no error ends the session without setting one.
    f.room()->drop(std::nullopt);
    VoiceFixture::settle();
    EXPECT_FALSE(f.voice->isConnected());
    EXPECT_TRUE(f.voice->people().isEmpty());
    EXPECT_EQ(f.voice->room(), nullptr);
    EXPECT_FALSE(f.voice->isCameraOn());
    EXPECT_FALSE(f.voice->isScreenSharing());
    EXPECT_FALSE(f.voice->screenPublication().has_value());
    EXPECT_FALSE(f.voice->error().has_value()); // no error came with it
    EXPECT_TRUE(f.voice->isMuted(ava, VoiceAudioSource::Mic));
    // Operations that need a room do nothing now.
    VoiceFixture::wait(f.voice->toggleMic());
    VoiceFixture::wait(f.voice->toggleCamera());
    EXPECT_FALSE(f.voice->error().has_value());
}

TEST(VoicePeople, LateEventsOfAnOldRoomAreIgnored)
{
    VoiceFixture f;
    ASSERT_TRUE(f.join().joined());
    QPointer<SimulatedRoom> old = f.room();
    // The old room's events are queued but not yet run when the next join begins.
    old->addParticipant(ava, QStringLiteral("Ava"));
    // The old room's arrival and error are queued behind the second join, so after settling
    // neither may reach the session: no Ava, no error and no chime.
    old->drop(MediaError{QStringLiteral("Old room closed")});
    ASSERT_TRUE(f.join(QStringLiteral("c2")).joined());
    VoiceFixture::settle();
    EXPECT_TRUE(f.voice->isConnected());
    EXPECT_FALSE(f.voice->error().has_value());
    EXPECT_EQ(f.names(), QStringList{QStringLiteral("Me")});
    EXPECT_TRUE(f.chimes.isEmpty());
}

// ---- chimes ----

TEST(VoicePeople, ChimesForOthersArrivingAndLeavingOnly)
{
    VoiceFixture f;
    // Ben is already in the room at join time and so gets no chime.
    f.engine.alreadyInRoom = {{ben, QStringLiteral("Ben"), {}, false}};
    ASSERT_TRUE(f.join().joined());
    EXPECT_TRUE(f.chimes.isEmpty()); // our own join and those already there: silent

    f.room()->addParticipant(ava, QStringLiteral("Ava"));
    VoiceFixture::settle();
    EXPECT_EQ(f.chimes, QStringList{"join"});
    f.room()->removeParticipant(ben);
    VoiceFixture::settle();
    EXPECT_EQ(f.chimes, (QStringList{"join", "leave"}));
    // A person who left and comes back chimes again.
    f.room()->addParticipant(ben, QStringLiteral("Ben")); // back again
    VoiceFixture::settle();
    EXPECT_EQ(f.chimes, (QStringList{"join", "leave", "join"}));

    VoiceFixture::wait(f.voice->leave()); // our own leave: silent
    EXPECT_EQ(f.chimes.size(), 3);
}

TEST(VoicePeople, NoChimeForArrivalsReportedWhileStillJoining)
{
    VoiceFixture f;
    // Holding the microphone keeps the join from finishing while the room is already connected, so
    // arrivals reach the people list but produce no chime.
    f.engine.held.insert(QStringLiteral("microphone"));
    auto task = f.voice->join(QStringLiteral("c1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.room() && f.room()->isConnected(); }));
    f.room()->addParticipant(ava, QStringLiteral("Ava"));
    VoiceFixture::settle();
    EXPECT_EQ(f.voice->people().size(), 2); // events already rebuild while joining
    f.engine.release(QStringLiteral("microphone"));
    ASSERT_TRUE(VoiceFixture::wait(std::move(task)).joined());
    EXPECT_TRUE(f.chimes.isEmpty());
}
