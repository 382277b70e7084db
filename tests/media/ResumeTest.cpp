// A lost signalling connection or a short network loss: the session resumes
// (same participant, same tracks), and the others never see the person leave.
#include "MediaRoomFixture.h"
#include "NetworkFilter.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

using namespace mediatest;
using ResumeTest = MediaRoomTest;

// Drops every signalling connection while media keeps flowing, then requires Bob to come back as
// the same participant with the same microphone track, with no leave, join or disconnect emitted
// on either side.
TEST_F(ResumeTest, DroppedSignallingResumesTheSessionUnseenByOthers)
{
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    // value_or(-200) counts "no level yet" as silence, so the wait ends only when Bob's tone is
    // really heard above -30.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    const QString bobSid = bob.localSid();
    const QString micSid =
        publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone)->sid;
    // The spies are attached after both joins, so only events caused by the drop are counted; a
    // resume must leave all three at zero.
    QSignalSpy aliceSawLeave(&alice, &RoomClient::participantDisconnected);
    QSignalSpy aliceSawJoin(&alice, &RoomClient::participantConnected);
    QSignalSpy bobDisconnected(&bob, &RoomClient::disconnected);

    server.dropConnections();

    // Bob is back on a new signalling connection: his mute reaches Alice.
    QTest::qWait(2000);
    // The mute can only reach Alice over a new signalling connection, because the old one was
    // dropped; seeing it arrive shows signalling came back.
    ASSERT_TRUE(QCoro::waitFor(bob.setMicrophoneEnabled(false)).ok());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone);
            return pub && pub->isMuted;
        },
        kMediaWaitMs));
    ASSERT_TRUE(QCoro::waitFor(bob.setMicrophoneEnabled(true)).ok());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    // Unchanged sids tell a resume apart from a rejoin, which would give Bob a new participant sid
    // and a new microphone track sid.
    EXPECT_EQ(bob.localSid(), bobSid);
    EXPECT_EQ(publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone)->sid, micSid);
    EXPECT_EQ(aliceSawLeave.count(), 0);
    EXPECT_EQ(aliceSawJoin.count(), 0);
    EXPECT_EQ(bobDisconnected.count(), 0);
}

// Here a changed sid together with audible audio is the success condition. The disconnected spy
// must still stay at zero, because the rejoin happens inside the client.
TEST_F(ResumeTest, AServerThatLostTheSessionIsJoinedAnew)
{
    // The server forgets Bob as soon as his connection drops: the resume is
    // refused and a full rejoin follows.
    startServer({QStringLiteral("--mode"), QStringLiteral("no-resume")});
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    const QString bobSid = bob.localSid();
    QSignalSpy bobDisconnected(&bob, &RoomClient::disconnected);

    server.dropConnections();

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return bob.localSid() != bobSid &&
                   heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30;
        },
        kMediaWaitMs));
    EXPECT_EQ(bobDisconnected.count(), 0);
}

TEST_F(ResumeTest, AudioComesBackAfterFiveSecondsWithoutNetwork)
{
    if (!NetworkFilter::available())
        GTEST_SKIP() << "nft is not installed (scripts/setup)";
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    QSignalSpy aliceSawLeave(&alice, &RoomClient::participantDisconnected);
    QSignalSpy disconnected(&bob, &RoomClient::disconnected);

    NetworkFilter filter;
    ASSERT_TRUE(filter.apply({QStringLiteral("meta l4proto { udp, tcp } drop")}));
    // Confirms the cut took effect before the outage is timed: Bob's level at Alice must fall
    // below -90 within five seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) < -90; }, 5000));
    // The network stays down five more seconds; the timer starts only once the rule is cleared.
    QTest::qWait(5000);
    filter.clear();
    QElapsedTimer back;
    back.start();

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    // The recovery time is recorded and printed, not asserted; only the kMediaWaitMs bound can
    // fail the test.
    RecordProperty("audio_back_ms", int(back.elapsed()));
    std::printf("audio back %lld ms after the network returned\n", qint64(back.elapsed()));
    EXPECT_EQ(aliceSawLeave.count(), 0);
    EXPECT_EQ(disconnected.count(), 0);
    EXPECT_TRUE(bob.isConnected());
}

} // namespace
