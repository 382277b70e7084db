// What real servers do with the subscriber connection, each played by a mode
// of the test media server and checked with the mode on and off: a new track
// offered in the media section an earlier track left ("reuse-sections"), and
// the subscriber connection as the primary one, whose first offer carries the
// server's data channels ("subscriber-primary").
#include "MediaRoomFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace mediatest;

CameraCaptureOptions smallCamera()
{
    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 15;
    return capture;
}

struct Modes {
    const char *name;
    const char *modes; // the server's --mode value, empty for none
};

class SubscriberConnectionTest : public MediaRoomTest, public ::testing::WithParamInterface<Modes> {
protected:
    void startInMode()
    {
        const QString modes = QString::fromLatin1(GetParam().modes);
        startServer(modes.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--mode"), modes});
    }

    bool reusesSections() const { return QByteArray(GetParam().modes).contains("reuse-sections"); }
    bool subscriberPrimary() const
    {
        return QByteArray(GetParam().modes).contains("subscriber-primary");
    }

    // The media sections and data channels of `identity`'s subscriber
    // connection, as the server sees them.
    QJsonObject sectionsOf(const QString &identity)
    {
        return QJsonDocument::fromJson(server.query(QStringLiteral("sections ") + identity))
            .object();
    }

    // The mid of the section that carries `trackSid` to `identity`; empty
    // when none does (yet).
    QString midOf(const QString &identity, const QString &trackSid)
    {
        for (const QJsonValue section :
             sectionsOf(identity).value(QLatin1String("media")).toArray()) {
            if (section[QLatin1String("track")].toString() == trackSid)
                return section[QLatin1String("mid")].toString();
        }
        return {};
    }

    // Whether `identity` answered the section `mid` inactive and it carries nothing.
    bool idle(const QString &identity, const QString &mid)
    {
        for (const QJsonValue section :
             sectionsOf(identity).value(QLatin1String("media")).toArray()) {
            if (section[QLatin1String("mid")].toString() == mid)
                return section[QLatin1String("track")].isNull() &&
                       section[QLatin1String("currentDirection")].toString() ==
                           QLatin1String("inactive");
        }
        return false;
    }
};

std::optional<TrackPublication> cameraOf(const LiveKitRoom &room, const QString &identity)
{
    return publicationOf(room, identity, TrackSource::Camera);
}

bool showsFrames(const std::optional<TrackPublication> &pub)
{
    return pub && !shownFrame(pub->videoTrack).isNull();
}

TEST_P(SubscriberConnectionTest, ACameraPublishedAgainIsSeenInWhateverSectionItComes)
{
    startInMode();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    ASSERT_TRUE(QCoro::waitFor(bob.setCameraEnabled(true, smallCamera(), {})).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsFrames(cameraOf(alice, QStringLiteral("bob"))); },
                                kMediaWaitMs));
    const QString firstSid = cameraOf(alice, QStringLiteral("bob"))->sid;
    const QString firstMid = midOf(QStringLiteral("alice"), firstSid);
    ASSERT_FALSE(firstMid.isEmpty());

    ASSERT_TRUE(QCoro::waitFor(bob.setCameraEnabled(false, smallCamera(), {})).ok());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return idle(QStringLiteral("alice"), firstMid); }, kMediaWaitMs))
        << "Alice never answered the camera's section inactive: "
        << QJsonDocument(sectionsOf(QStringLiteral("alice"))).toJson().toStdString();
    const auto again = QCoro::waitFor(bob.setCameraEnabled(true, smallCamera(), {}));
    ASSERT_TRUE(again.ok()) << again.error().message.toStdString();

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto camera = cameraOf(alice, QStringLiteral("bob"));
            return camera && camera->sid != firstSid && showsFrames(camera);
        },
        kMediaWaitMs))
        << "Alice never saw Bob's new camera";
    const QString secondMid =
        midOf(QStringLiteral("alice"), cameraOf(alice, QStringLiteral("bob"))->sid);
    if (reusesSections()) {
        EXPECT_EQ(secondMid, firstMid) << "the server did not re-use the idle section";
    } else {
        EXPECT_NE(secondMid, firstMid);
    }
    // Bob is still heard: the audio branch did not go with the old section.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
}

TEST_P(SubscriberConnectionTest, SomeoneWhoJoinsAfterTheOnlyOtherLeftIsHeard)
{
    // Alice is given Bob's microphone as she joins: the first media section
    // of her subscriber connection, the only one. Bob leaves, Carol comes.
    startInMode();
    LiveKitRoom alice(testIO(440));
    QString bobsMid;
    {
        LiveKitRoom bob(testIO(880));
        joinWithMicrophone(bob, QStringLiteral("bob"));
        joinWithMicrophone(alice, QStringLiteral("alice"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
            kMediaWaitMs));
        bobsMid = midOf(QStringLiteral("alice"),
                        publicationOf(alice, QStringLiteral("bob"), TrackSource::Microphone)->sid);
        QCoro::waitFor(bob.disconnectFromRoom());
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return idle(QStringLiteral("alice"), bobsMid); }, kMediaWaitMs));

    LiveKitRoom carol(testIO(660));
    joinWithMicrophone(carol, QStringLiteral("carol"));

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("carol")).value_or(-200) > -30; },
        kMediaWaitMs))
        << "Alice never heard Carol";
    const auto carolsMic = publicationOf(alice, QStringLiteral("carol"), TrackSource::Microphone);
    ASSERT_TRUE(carolsMic.has_value());
    if (reusesSections()) {
        EXPECT_EQ(midOf(QStringLiteral("alice"), carolsMic->sid), bobsMid);
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(carol, QStringLiteral("alice")).value_or(-200) > -30; },
        kMediaWaitMs));
}

TEST_P(SubscriberConnectionTest, AJoinThroughThePrimarySubscriberHearsWhoWasThere)
{
    // On a subscriber-primary server the participant is given the tracks
    // already in the room only once its subscriber connection and the
    // server's data channels are up.
    startInMode();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(alice, QStringLiteral("alice"));
    joinWithMicrophone(bob, QStringLiteral("bob"));

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(bob, QStringLiteral("alice")).value_or(-200) > -30; },
        kMediaWaitMs))
        << "Bob never heard Alice, who was there first";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));
    QStringList channels;
    for (const QJsonValue c :
         sectionsOf(QStringLiteral("bob")).value(QLatin1String("channels")).toArray())
        channels << c.toString();
    channels.sort();
    const QStringList serversChannels =
        subscriberPrimary() ? QStringList{QStringLiteral("_lossy"), QStringLiteral("_reliable")}
                            : QStringList{};
    EXPECT_EQ(channels, serversChannels);
    EXPECT_TRUE(bob.isConnected());
}

INSTANTIATE_TEST_SUITE_P(Modes, SubscriberConnectionTest,
                         ::testing::Values(Modes{"Plain", ""},
                                           Modes{"ReusedSections", "reuse-sections"},
                                           Modes{"SubscriberPrimary", "subscriber-primary"},
                                           Modes{"Both", "reuse-sections,subscriber-primary"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
