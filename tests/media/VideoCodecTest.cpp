// Video in each codec through the test media server: the camera is sent in
// the codec chosen, announced in it (AddTrackRequest) and offered in it, the
// server forwards it in that codec, and the other side decodes it. Generic
// NACK is declared; the microphone states its DTX and RED as they are.
#include "MediaRoomFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

using namespace mediatest;

struct CodecCase {
    const char *name;
    VideoCodec chosen;
    const char *encoding; // what arrives
    const char *mime;     // what the server records
};

class VideoCodecTest : public MediaRoomTest, public ::testing::WithParamInterface<CodecCase> {};

// What the server knows of a track, once its media arrived there.
QJsonObject trackAtServer(MediaServerProcess &server, const QString &identity, const char *source)
{
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer =
                server.query(QStringLiteral("track %1 %2").arg(identity, QLatin1String(source)));
            return !answer.isEmpty();
        },
        10000);
    return QJsonDocument::fromJson(answer).object();
}

TEST_P(VideoCodecTest, CameraGoesInTheChosenCodecAndIsDecoded)
{
    const CodecCase &c = GetParam();
    startServer();
    LiveKitRoom alice(testIO(440));
    LiveKitRoom bob(testIO(880));
    ASSERT_TRUE(join(alice, QStringLiteral("alice")).ok());
    ASSERT_TRUE(join(bob, QStringLiteral("bob")).ok());

    CameraCaptureOptions capture;
    capture.dimensions = QSize(320, 240);
    capture.fps = 15;
    VideoPublishOptions publish;
    publish.encoding = VideoEncoding{500000, 15};
    publish.preferredCodec = c.chosen;
    const auto on = QCoro::waitFor(bob.setCameraEnabled(true, capture, publish));
    ASSERT_TRUE(on.ok()) << on.error().message.toStdString();

    std::shared_ptr<VideoTrack> remote;
    QString sid;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto pub = publicationOf(alice, QStringLiteral("bob"), TrackSource::Camera);
            remote = pub ? pub->videoTrack : nullptr;
            sid = pub ? pub->sid : QString();
            return shownFrame(remote).size() == QSize(320, 240);
        },
        kMediaWaitMs))
        << "no decoded frame";
    QSignalSpy frames(remote.get(), &VideoTrack::frameChanged);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frames.count() >= 5; }, kMediaWaitMs));
    EXPECT_EQ(alice.receivedVideoCodec(sid), QLatin1String(c.encoding));

    // The server took the codec from the offer (mime type) and from the
    // AddTrackRequest (codec list), and says so to the others.
    const QString mime = QLatin1String(c.mime);
    EXPECT_EQ(alice.announcedCodecs(sid), (QStringList{mime, mime}));
    const QJsonObject atServer = trackAtServer(server, QStringLiteral("bob"), "camera");
    EXPECT_EQ(atServer[QLatin1String("mimeType")].toString(), mime);
    const QJsonArray feedback = atServer[QLatin1String("feedback")].toArray();
    for (const char *declared : {"nack", "nack pli", "ccm fir"})
        EXPECT_TRUE(feedback.contains(QLatin1String(declared))) << declared;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecTest,
                         ::testing::Values(CodecCase{"VP8", VideoCodec::VP8, "VP8", "video/VP8"},
                                           CodecCase{"H264", VideoCodec::H264, "H264",
                                                     "video/H264"},
                                           CodecCase{"VP9", VideoCodec::VP9, "VP9", "video/VP9"},
                                           // No AV1 payloader in GStreamer 1.22: VP8, and said so.
                                           CodecCase{"AV1", VideoCodec::AV1, "VP8", "video/VP8"}),
                         [](const auto &info) { return std::string(info.param.name); });

using MicrophoneAnnouncementTest = MediaRoomTest;

TEST_F(MicrophoneAnnouncementTest, SaysItSendsNeitherDtxNorRed)
{
    startServer();
    LiveKitRoom bob(testIO(880));
    joinWithMicrophone(bob, QStringLiteral("bob"));
    const QJsonObject atServer = trackAtServer(server, QStringLiteral("bob"), "microphone");
    EXPECT_EQ(atServer[QLatin1String("mimeType")].toString(), QStringLiteral("audio/opus"));
    EXPECT_TRUE(atServer[QLatin1String("disableDtx")].toBool());
    EXPECT_TRUE(atServer[QLatin1String("disableRed")].toBool());
    EXPECT_EQ(atServer[QLatin1String("audioFeatures")].toArray(),
              (QJsonArray{QStringLiteral("TF_NO_DTX")}));
}

} // namespace
