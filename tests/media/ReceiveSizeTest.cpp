// Received video costs what it is shown at: the engine converts frames to the
// size a viewer shows, asks the server for that size (or for nothing while it
// is hidden or was never shown), and lets go of a track's decoding branch once the track is gone.
#include "MediaRoomFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using namespace mediatest;
using ReceiveSizeTest = MediaRoomTest;

class ReceiveSizeRoom : public ReceiveSizeTest {
protected:
    // Alice and Bob in a room, Bob sending a 320 × 240 camera that Alice
    // receives (whether she decodes it is up to who shows it).
    void joinAndSendCamera()
    {
        startServer();
        joinWithMicrophone(alice, QStringLiteral("alice"));
        joinWithMicrophone(bob, QStringLiteral("bob"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
            kMediaWaitMs));
        withMicrophones = alice.receivingElementCount();
        const auto on = QCoro::waitFor(bob.setCameraEnabled(true, capture(), publish()));
        ASSERT_TRUE(on.ok()) << on.error().message.toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Camera);
                camera = pub ? pub->videoTrack : nullptr;
                cameraSid = pub ? pub->sid : QString();
                return camera != nullptr;
            },
            kMediaWaitMs));
    }

    static CameraCaptureOptions capture()
    {
        CameraCaptureOptions options;
        options.dimensions = QSize(320, 240);
        options.fps = 15;
        return options;
    }

    static VideoPublishOptions publish()
    {
        VideoPublishOptions options;
        options.encoding = VideoEncoding{500000, 15};
        return options;
    }

    // What the server holds of Alice's settings for Bob's camera.
    QJsonObject cameraSettings()
    {
        return QJsonDocument::fromJson(server.query(QStringLiteral("settings alice")))
            .object()
            .value(cameraSid)
            .toObject();
    }

    bool settingsAre(bool disabled, bool forwarding, QSize size = {})
    {
        const QJsonObject s = cameraSettings();
        return !s.isEmpty() && s.value(QStringLiteral("disabled")).toBool() == disabled &&
               s.value(QStringLiteral("forwarding")).toBool() == forwarding &&
               (!size.isValid() || (s.value(QStringLiteral("width")).toInt() == size.width() &&
                                    s.value(QStringLiteral("height")).toInt() == size.height()));
    }

    // Shows the camera in `tile` at `size`: the server is asked for that size
    // and forwards the track, and frames come at it.
    void expectShownAt(QObject &tile, QSize size)
    {
        camera->setShownSize(&tile, size);
        EXPECT_TRUE(QTest::qWaitFor([&] { return settingsAre(false, true, size); }, kMediaWaitMs))
            << QJsonDocument(cameraSettings()).toJson().toStdString();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return camera->currentFrame().size() == size; }, kMediaWaitMs));
    }

    // The server holds the track disabled and forwards nothing of it.
    void expectNotForwarded()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return settingsAre(true, false); }, kMediaWaitMs))
            << QJsonDocument(cameraSettings()).toJson().toStdString();
    }

    LiveKitRoom alice{testIO(440)};
    LiveKitRoom bob{testIO(880)};
    std::shared_ptr<VideoTrack> camera;
    QString cameraSid;
    int withMicrophones = 0;
};

TEST_F(ReceiveSizeRoom, ShownSizeIsAskedForAndReceivedAndAHiddenTileReceivesNothing)
{
    joinAndSendCamera();
    ASSERT_TRUE(camera);
    QObject tile;

    // A small tile: the server is asked for its size and frames come at it.
    expectShownAt(tile, QSize(160, 120));

    // Hidden: disabled, and the server stops forwarding the track to Alice.
    camera->setShownSize(&tile, QSize());
    expectNotForwarded();

    // Shown again, smaller: the media flows again, at the new size.
    expectShownAt(tile, QSize(80, 60));
}

TEST_F(ReceiveSizeRoom, ATrackNobodyHasShownIsNotReceivedUntilShown)
{
    joinAndSendCamera();
    ASSERT_TRUE(camera);

    // In no tile (the voice panel closed): the server is told at once and
    // forwards nothing, and nothing of it was decoded.
    expectNotForwarded();
    EXPECT_TRUE(camera->currentFrame().isNull());

    // Shown for the first time: asked for at its size, and frames come.
    QObject tile;
    expectShownAt(tile, QSize(160, 120));
}

TEST_F(ReceiveSizeRoom, AGoneTracksDecodingBranchLeavesThePipeline)
{
    joinAndSendCamera();
    ASSERT_TRUE(camera);
    EXPECT_GT(alice.receivingElementCount(), withMicrophones);

    ASSERT_TRUE(QCoro::waitFor(bob.setCameraEnabled(false, capture(), publish())).ok());
    EXPECT_TRUE(QTest::qWaitFor([&] { return alice.receivingElementCount() == withMicrophones; },
                                kMediaWaitMs))
        << alice.receivingElementCount() << " elements, " << withMicrophones << " before";
    // The rest of the connection plays on: Alice still hears Bob.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return heardLevel(alice, QStringLiteral("bob")).value_or(-200) > -30; },
        kMediaWaitMs));

    // Bob leaving takes his microphone's branch with him.
    QCoro::waitFor(bob.disconnectFromRoom());
    EXPECT_TRUE(QTest::qWaitFor([&] { return alice.receivingElementCount() < withMicrophones; },
                                kMediaWaitMs));
}

} // namespace
