// Our engine and LiveKit's own web client (livekit-client in headless
// Chromium, fake microphone and camera) in one room of the test media server:
// each hears and sees the other, a per-person volume of 0 silences the browser
// for us, and both see the other speak.
#include "BrowserPeerProcess.h"
#include "MediaRoomFixture.h"
#include "MediaServerProcess.h"

#include "voice/livekit/LiveKitRoom.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

constexpr int kMediaWaitMs = 45000;
const QString kBrowser = QStringLiteral("webuser");
const QString kNative = QStringLiteral("native");

std::optional<TrackPublication> browserPublication(const LiveKitRoom &room, TrackSource source)
{
    for (const RoomParticipant &p : room.remoteParticipants()) {
        if (p.identity != kBrowser)
            continue;
        for (const auto &list : {p.audioPublications, p.videoPublications}) {
            for (const TrackPublication &pub : list) {
                if (pub.source == source)
                    return pub;
            }
        }
    }
    return std::nullopt;
}

// Joins LiveKit's web client to the room with `options`: empty, or why it
// did not join.
QString joinBrowser(BrowserPeerProcess &browser, const MediaServerProcess &server,
                    const QJsonObject &options)
{
    QString error;
    if (browser.join(server.url(), MediaServerProcess::token(kBrowser, QStringLiteral("interop")),
                     kBrowser, &error, options))
        return {};
    return error.isEmpty() ? QStringLiteral("the web client did not join") : error;
}

// Connects our client to the room: empty, or why it did not connect.
QString connectNative(LiveKitRoom &room, const MediaServerProcess &server)
{
    const auto connected = QCoro::waitFor(room.connectToRoom(
        server.url(), MediaServerProcess::token(kNative, QStringLiteral("interop"))));
    return connected.ok() ? QString() : connected.error().message;
}

// The web client's camera, once `ready` holds for its track.
std::optional<TrackPublication>
browserCamera(const LiveKitRoom &room,
              const std::function<bool(const std::shared_ptr<VideoTrack> &)> &ready)
{
    std::optional<TrackPublication> camera;
    (void)QTest::qWaitFor(
        [&] {
            const auto pub = browserPublication(room, TrackSource::Camera);
            if (pub && pub->videoTrack && ready(pub->videoTrack))
                camera = pub;
            return camera.has_value();
        },
        kMediaWaitMs);
    return camera;
}

// The loudest level (dBFS) we play of the browser's microphone over `ms`
// (the fake microphone beeps, so one moment says little).
double loudestHeardOver(const LiveKitRoom &room, const QString &trackSid, int ms)
{
    double loudest = -200;
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + ms;
    (void)QTest::qWaitFor(
        [&] {
            loudest = std::max(loudest, room.receivedLevelDb(trackSid).value_or(-200));
            return QDateTime::currentMSecsSinceEpoch() >= until;
        },
        ms + 1000);
    return loudest;
}

TEST(BrowserInteropTest, OurClientAndLiveKitsWebClientHearAndSeeEachOther)
{
    for (const QString &why :
         {MediaServerProcess::unavailableReason(), BrowserPeerProcess::unavailableReason()}) {
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    MediaServerProcess server;
    ASSERT_TRUE(server.start());

    BrowserPeerProcess browser;
    QString error;
    const auto joined =
        browser.join(server.url(), MediaServerProcess::token(kBrowser, QStringLiteral("interop")),
                     kBrowser, &error);
    ASSERT_TRUE(joined) << error.toStdString();

    MediaIO io;
    io.testMedia = true;
    io.testToneHz = 660;
    LiveKitRoom room(io);
    QList<bool> browserSpeaking;
    QObject::connect(&room, &RoomClient::activeSpeakersChanged,
                     [&](const QList<RoomParticipant> &speakers) {
                         bool speaking = false;
                         for (const RoomParticipant &p : speakers)
                             speaking = speaking || p.identity == kBrowser;
                         browserSpeaking.append(speaking);
                     });
    const auto connected = QCoro::waitFor(room.connectToRoom(
        server.url(), MediaServerProcess::token(kNative, QStringLiteral("interop"))));
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString();
    ASSERT_TRUE(QCoro::waitFor(room.setMicrophoneEnabled(true)).ok());
    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 15;
    VideoPublishOptions publish;
    publish.encoding = VideoEncoding{500000, 15};
    ASSERT_TRUE(QCoro::waitFor(room.setCameraEnabled(true, capture, publish)).ok());

    // We hear the browser's microphone and decode its camera.
    std::optional<TrackPublication> mic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            mic = browserPublication(room, TrackSource::Microphone);
            return mic && mic->audioTrack && room.receivedLevelDb(mic->sid).value_or(-200) > -40;
        },
        kMediaWaitMs))
        << "the browser's microphone is not heard";
    std::shared_ptr<VideoTrack> camera;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = browserPublication(room, TrackSource::Camera);
            camera = pub ? pub->videoTrack : nullptr;
            return !mediatest::shownFrame(camera).isNull();
        },
        kMediaWaitMs))
        << "no frame of the browser's camera was decoded";
    QSignalSpy frames(camera.get(), &VideoTrack::frameChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 10; }, kMediaWaitMs));
    EXPECT_EQ(camera->currentFrame().size(), QSize(640, 480));

    // The browser hears our tone and decodes our camera.
    QJsonObject seen;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            seen =
                browser.stats().value(QLatin1String("remote")).toObject().value(kNative).toObject();
            return seen.value(QLatin1String("peakRms")).toDouble() > 0.05 &&
                   seen.value(QLatin1String("videoFrames")).toInt() > 20;
        },
        kMediaWaitMs))
        << "the browser received " << QJsonDocument(seen).toJson().toStdString();
    EXPECT_EQ(seen.value(QLatin1String("width")).toInt(), 320);
    // The level our payloader writes reaches the browser under the header
    // extension id the browser negotiated with the server (not ours).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            seen =
                browser.stats().value(QLatin1String("remote")).toObject().value(kNative).toObject();
            return seen.value(QLatin1String("rtpLevel")).toDouble() > 0.001;
        },
        10000))
        << "the browser read no audio level: " << QJsonDocument(seen).toJson().toStdString();

    // Each sees the other speak: the server's speaker updates reach both.
    EXPECT_TRUE(QTest::qWaitFor([&] { return browserSpeaking.contains(true); }, kMediaWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return browser.stats()
                .value(QLatin1String("remote"))
                .toObject()
                .value(kNative)
                .toObject()
                .value(QLatin1String("everSpoke"))
                .toBool();
        },
        kMediaWaitMs));

    // Volume 0 for the browser's person silences what we play of them; 1 brings it back.
    mic->audioTrack->setVolume(0.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return room.receivedLevelDb(mic->sid).value_or(0) < -90; },
                                kMediaWaitMs));
    EXPECT_LT(loudestHeardOver(room, mic->sid, 2500), -90);
    mic->audioTrack->setVolume(1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return room.receivedLevelDb(mic->sid).value_or(-200) > -40; },
                                kMediaWaitMs));

    QCoro::waitFor(room.disconnectFromRoom());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QJsonArray events = browser.stats().value(QLatin1String("events")).toArray();
            return events.contains(QJsonValue(QStringLiteral("disconnected ") + kNative));
        },
        kMediaWaitMs));
}

// LiveKit's web client publishing its camera in simulcast (as it does by
// default) through a server that forwards one layer to each subscriber: our
// client asks for the size of its tile and receives the layer that covers
// it, smallest to full size and back, without a break in the picture.
TEST(BrowserInteropTest, ASimulcastCameraComesInTheLayerThatCoversItsTile)
{
    for (const QString &why :
         {MediaServerProcess::unavailableReason(), BrowserPeerProcess::unavailableReason()}) {
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    MediaServerProcess server;
    ASSERT_TRUE(server.start({QStringLiteral("--mode"), QStringLiteral("simulcast")}));
    BrowserPeerProcess browser;
    const QString notJoined = joinBrowser(browser, server,
                                          {{QStringLiteral("audio"), false},
                                           {QStringLiteral("width"), 1280},
                                           {QStringLiteral("height"), 720},
                                           {QStringLiteral("simulcast"), true}});
    ASSERT_TRUE(notJoined.isEmpty()) << notJoined.toStdString();

    MediaIO io;
    io.testMedia = true;
    LiveKitRoom room(io);
    const QString notConnected = connectNative(room, server);
    ASSERT_TRUE(notConnected.isEmpty()) << notConnected.toStdString();
    const auto publication = browserCamera(room, [](const auto &) { return true; });
    ASSERT_TRUE(publication);
    const std::shared_ptr<VideoTrack> camera = publication->videoTrack;
    const QString sid = publication->sid;
    const auto forwardedLayer = [&] {
        return QJsonDocument::fromJson(server.query(QStringLiteral("settings ") + kNative))
            .object()
            .value(sid)
            .toObject()
            .value(QLatin1String("layer"))
            .toString();
    };
    QSignalSpy frames(camera.get(), &VideoTrack::frameChanged);
    const auto framesComeIn = [&](const char *layer) {
        const bool switched =
            QTest::qWaitFor([&] { return forwardedLayer() == QLatin1String(layer); }, kMediaWaitMs);
        const qsizetype before = frames.count();
        return switched &&
               QTest::qWaitFor([&] { return frames.count() >= before + 10; }, kMediaWaitMs);
    };

    QObject tile;
    camera->setShownSize(&tile, QSize(280, 170));
    EXPECT_TRUE(framesComeIn("q")) << "layer " << forwardedLayer().toStdString();
    camera->setShownSize(&tile, QSize(1280, 720));
    EXPECT_TRUE(framesComeIn("f")) << "layer " << forwardedLayer().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return camera->currentFrame().size() == QSize(1280, 720); },
                                kMediaWaitMs));
    camera->setShownSize(&tile, QSize(280, 170));
    EXPECT_TRUE(framesComeIn("q")) << "layer " << forwardedLayer().toStdString();
    QCoro::waitFor(room.disconnectFromRoom());
}

// LiveKit's web client publishing in another codec than VP8 (as people do
// from other clients): our client decodes it.
struct BrowserCodec {
    const char *option;   // livekit-client's videoCodec
    const char *encoding; // what arrives
};

class BrowserCodecTest : public ::testing::TestWithParam<BrowserCodec> {};

TEST_P(BrowserCodecTest, OurClientDecodesTheWebClientsCamera)
{
    for (const QString &why :
         {MediaServerProcess::unavailableReason(), BrowserPeerProcess::unavailableReason()}) {
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    MediaServerProcess server;
    ASSERT_TRUE(server.start());
    BrowserPeerProcess browser;
    const QString notJoined =
        joinBrowser(browser, server,
                    {{QStringLiteral("audio"), false},
                     {QStringLiteral("videoCodec"), QLatin1String(GetParam().option)}});
    ASSERT_TRUE(notJoined.isEmpty()) << notJoined.toStdString();

    MediaIO io;
    io.testMedia = true;
    LiveKitRoom room(io);
    const QString notConnected = connectNative(room, server);
    ASSERT_TRUE(notConnected.isEmpty()) << notConnected.toStdString();
    const auto publication = browserCamera(
        room, [](const auto &track) { return !mediatest::shownFrame(track).isNull(); });
    ASSERT_TRUE(publication) << "no frame of the browser's camera was decoded";
    const std::shared_ptr<VideoTrack> camera = publication->videoTrack;
    const QString sid = publication->sid;
    QSignalSpy frames(camera.get(), &VideoTrack::frameChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 10; }, kMediaWaitMs));
    EXPECT_EQ(camera->currentFrame().size(), QSize(640, 480));
    EXPECT_EQ(room.receivedVideoCodec(sid), QLatin1String(GetParam().encoding));
    QCoro::waitFor(room.disconnectFromRoom());
}

INSTANTIATE_TEST_SUITE_P(Codecs, BrowserCodecTest,
                         ::testing::Values(BrowserCodec{"h264", "H264"},
                                           BrowserCodec{"vp9", "VP9"}),
                         [](const auto &info) { return std::string(info.param.encoding); });

} // namespace
