// Frames of the media engine outside a call: the video sink's conversion of
// decoded frames to images, and pre-encoded clips read back from their file.
#include "voice/livekit/EncodedClip.h"
#include "voice/livekit/GstSupport.h"
#include "voice/livekit/GstVideoTrack.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// One conversion case: the raw pixel format and size the test source sends, the width limit given
// to makeSink (0 where the expected size shows no cap), the image size the track must end up with,
// and an optional size a viewer reports through setShownSize.
struct SinkCase {
    const char *name;
    const char *format;
    QSize input;
    int maxWidth;
    QSize expected;
    QSize shown = {}; // as a viewer shows it; invalid: nobody told the track
};

class GstVideoSink : public ::testing::TestWithParam<SinkCase> {};

// A frame of one colour as the decoder would deliver it reaches the track as
// an RGB image of that colour, scaled down to fill the size it is shown at
// and to the width limit.
TEST_P(GstVideoSink, ConvertsAndScalesFrames)
{
    // The text ensureInitialized leaves in `missing` becomes the skip reason, so a machine without
    // the needed GStreamer parts skips the test instead of failing it.
    QString missing;
    if (!gstsupport::ensureInitialized(&missing))
        GTEST_SKIP() << missing.toStdString();
    const SinkCase &c = GetParam();
    GstVideoTrack track(QStringLiteral("TR_test"));
    // A plain QObject whose only role is to be the key under which a shown size is recorded.
    QObject viewer;
    if (c.shown.isValid())
        track.setShownSize(&viewer, c.shown);
    QSignalSpy changed(&track, &VideoTrack::frameChanged);
    // Every pixel of the source gets the same colour, and the source stops after three buffers;
    // the caps force the case's format and size, and the identity element named "last" gives the
    // track's sink something to link to.
    const QByteArray description =
        QStringLiteral("videotestsrc pattern=solid-color foreground-color=0xff2080c0 "
                       "num-buffers=3 ! video/x-raw,format=%1,width=%2,height=%3 ! "
                       "identity name=last")
            .arg(QLatin1String(c.format))
            .arg(c.input.width())
            .arg(c.input.height())
            .toUtf8();
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement *sink = track.makeSink(c.maxWidth);
    gst_bin_add(GST_BIN(pipeline), sink);
    // gst_bin_get_by_name returns a new reference, which is released once the link is made.
    GstElement *last = gst_bin_get_by_name(GST_BIN(pipeline), "last");
    ASSERT_TRUE(gst_element_link(last, sink));
    gst_object_unref(last);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // All three buffers from num-buffers=3 must have been converted before the image is read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return track.frameCount() == 3; }, 10000));
    // frameChanged may already have fired during the wait above; only if it has not does the spy
    // wait again.
    EXPECT_TRUE(changed.count() > 0 || changed.wait(10000));
    const QImage frame = track.currentFrame();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    // With 1280 × 720 and a limit of 640, both sides halve to 640 × 360; with 1000 × 562 and a
    // limit of 500, the height of 281 is brought to the even 280.
    ASSERT_EQ(frame.size(), c.expected);
    // Two opposite corners and the centre are sampled, so a picture that is only partly the right
    // colour or is shifted would fail.
    for (const QPoint at : {QPoint(0, 0), QPoint(frame.width() / 2, frame.height() / 2),
                            QPoint(frame.width() - 1, frame.height() - 1)}) {
        const QRgb pixel = frame.pixel(at);
        // YUV keeps colours to within a few steps.
        EXPECT_LE(std::abs(qRed(pixel) - 0x20), 6) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(qGreen(pixel) - 0x80), 6) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(qBlue(pixel) - 0xc0), 6) << at.x() << "," << at.y();
    }
}

// ShownTallFillsItsHeight: a 100 × 300 tile needs a height of 300, so 16:9 gives 533.3, made even
// as 532. ShownLargerKeptAtItsSize is not enlarged to 1920 × 1080. ShownBeyondTheLimit would fill
// 800 × 450, but the limit of 320 gives 320 × 180. The last argument names each instance after its
// `name`.
INSTANTIATE_TEST_SUITE_P(
    Frames, GstVideoSink,
    ::testing::Values(
        SinkCase{"DecodedKeptAtItsSize", "I420", {320, 240}, 0, {320, 240}},
        SinkCase{"WiderThanTheLimitScaledDown", "I420", {1280, 720}, 640, {640, 360}},
        SinkCase{"NarrowerThanTheLimitKept", "I420", {480, 270}, 640, {480, 270}},
        SinkCase{"OddHeightScaledToEven", "NV12", {1000, 562}, 500, {500, 280}},
        SinkCase{"PackedFormat", "YUY2", {64, 48}, 0, {64, 48}},
        // A 16:9 picture filling a 280 × 170 tile overflows its width.
        SinkCase{"ShownSmallFillsTheTile", "I420", {1280, 720}, 0, {302, 170}, {280, 170}},
        SinkCase{"ShownTallFillsItsHeight", "I420", {1280, 720}, 0, {532, 300}, {100, 300}},
        SinkCase{"ShownLargerKeptAtItsSize", "I420", {640, 360}, 0, {640, 360}, {1920, 1080}},
        SinkCase{"ShownOddScaledToEven", "I420", {1280, 720}, 0, {200, 112}, {201, 113}},
        SinkCase{"ShownBeyondTheLimit", "I420", {1280, 720}, 320, {320, 180}, {800, 450}}),
    [](const auto &info) { return std::string(info.param.name); });

// A track no viewer shows (its tile hidden) converts nothing; the largest
// size of its viewers counts, and a viewer that is gone shows it no more.
TEST(GstVideoSinkNotShown, MakesNoFramesUntilShown)
{
    QString missing;
    if (!gstsupport::ensureInitialized(&missing))
        GTEST_SKIP() << missing.toStdString();
    GstVideoTrack track(QStringLiteral("TR_hidden"));
    QObject tile;
    // The same viewer reports a size and then an empty one, which withdraws it and leaves the
    // track with no viewer.
    track.setShownSize(&tile, QSize(320, 180));
    track.setShownSize(&tile, QSize());
    EXPECT_TRUE(track.shownSize().isEmpty());
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=640,height=360 ! "
        "identity name=last",
        &error);
    ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement *sink = track.makeSink();
    gst_bin_add(GST_BIN(pipeline), sink);
    GstElement *last = gst_bin_get_by_name(GST_BIN(pipeline), "last");
    ASSERT_TRUE(gst_element_link(last, sink));
    gst_object_unref(last);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Waits up to ten seconds for end-of-stream or an error; reaching EOS shows that the buffers
    // passed through the sink even though it made no image.
    GstMessage *eos = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(eos && GST_MESSAGE_TYPE(eos) == GST_MESSAGE_EOS);
    if (eos)
        gst_message_unref(eos);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    EXPECT_EQ(track.frameCount(), 0u);
    EXPECT_TRUE(track.currentFrame().isNull());

    // Shown by a second viewer; the first one going away changes nothing.
    {
        QObject fullscreen;
        track.setShownSize(&fullscreen, QSize(640, 360));
        EXPECT_EQ(track.shownSize(), QSize(640, 360));
    }
    // `fullscreen` was destroyed at the closing brace, and the tile had already withdrawn, so no
    // viewer is left.
    EXPECT_TRUE(track.shownSize().isEmpty());
}

// A track the room let go of (its person left) gives its images back even
// though its sink stays in the pipeline until the room is left.
TEST(GstVideoSinkTrackGone, ReleasesItsFrames)
{
    QString missing;
    if (!gstsupport::ensureInitialized(&missing))
        GTEST_SKIP() << missing.toStdString();
    // Held in a unique_ptr so the track can be destroyed while its sink still sits in the playing
    // pipeline.
    auto track = std::make_unique<GstVideoTrack>(QStringLiteral("TR_gone"));
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc num-buffers=2 ! video/x-raw,format=I420,width=320,height=240 ! "
        "identity name=last",
        &error);
    ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement *sink = track->makeSink();
    gst_bin_add(GST_BIN(pipeline), sink);
    GstElement *last = gst_bin_get_by_name(GST_BIN(pipeline), "last");
    ASSERT_TRUE(gst_element_link(last, sink));
    gst_object_unref(last);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    EXPECT_TRUE(QTest::qWaitFor([&] { return track->frameCount() == 2; }, 10000));

    const QImage shown = track->currentFrame();
    ASSERT_FALSE(shown.isNull());
    // isDetached is false while the track still shares this image's data with the test's copy.
    EXPECT_FALSE(shown.isDetached()); // the track keeps it too
    track.reset();
    EXPECT_TRUE(shown.isDetached()); // now only the viewer's copy is left
    // The pipeline is stopped only after the track is gone, which is the situation of a person who
    // leaves while the room stays joined.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// A 1280 × 720 clip at 30000/1001 frames per second: a four-byte key frame followed by two delta
// frames. The damage offsets below rely on this exact layout.
EncodedClip sampleClip()
{
    EncodedClip clip;
    clip.size = QSize(1280, 720);
    clip.fpsNumerator = 30000;
    clip.fpsDenominator = 1001;
    // VP8 frame tags: bit 0 clear on a key frame.
    clip.frames = {QByteArray("\x10key", 4),
                   QByteArray("\x11"
                              "delta one"),
                   QByteArray("\x11"
                              "delta two")};
    return clip;
}

TEST(EncodedClip, ReadsBackWhatWasSaved)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("clip.ivf"));
    const EncodedClip clip = sampleClip();
    ASSERT_TRUE(clip.save(path).ok());
    const auto loaded = EncodedClip::load(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
    EXPECT_EQ(loaded.value().size, clip.size);
    EXPECT_EQ(loaded.value().fpsNumerator, 30000);
    EXPECT_EQ(loaded.value().fpsDenominator, 1001);
    EXPECT_EQ(loaded.value().frames, clip.frames);
}

struct DamagedCase {
    const char *name;
    // From the saved sample clip's bytes to the file's.
    QByteArray (*damage)(QByteArray);
    const char *error;
};

class EncodedClipDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(EncodedClipDamaged, IsRefusedWithAReason)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("clip.ivf"));
    ASSERT_TRUE(sampleClip().save(path).ok());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = GetParam().damage(file.readAll());
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const auto loaded = EncodedClip::load(path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, QString::fromLatin1(GetParam().error));
}

// IVF has a 32-byte file header, with its signature at 0, the codec FourCC at 8 and the picture
// width and height from 12, and each frame has a 12-byte header. FrameHeaderCutShort keeps the
// file header, the first frame's header and its 4 bytes, then 5 bytes of the second header.
// StartsWithADeltaFrame overwrites byte 44, the first byte of the first frame.
INSTANTIATE_TEST_SUITE_P(
    Files, EncodedClipDamaged,
    ::testing::Values(
        DamagedCase{"NotIvf", [](QByteArray b) { return b.replace(0, 4, "RIFF"); },
                    "The video clip is not VP8 in an IVF file."},
        DamagedCase{"AnotherCodec", [](QByteArray b) { return b.replace(8, 4, "VP90"); },
                    "The video clip is not VP8 in an IVF file."},
        DamagedCase{"NoPictureSize",
                    [](QByteArray b) { return b.replace(12, 4, QByteArray(4, 0)); },
                    "The video clip is not VP8 in an IVF file."},
        DamagedCase{"LastFrameCutShort", [](QByteArray b) { return b.left(b.size() - 3); },
                    "The video clip is cut short."},
        DamagedCase{"FrameHeaderCutShort", [](QByteArray b) { return b.left(32 + 12 + 4 + 5); },
                    "The video clip is cut short."},
        DamagedCase{"NoFrames", [](QByteArray b) { return b.left(32); },
                    "The video clip does not start with a key frame."},
        DamagedCase{"StartsWithADeltaFrame",
                    [](QByteArray b) { return b.replace(32 + 12, 1, "\x11"); },
                    "The video clip does not start with a key frame."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EncodedClip, MissingFileIsRefused)
{
    // A path in a directory that is not expected to exist fails at reading, so the message
    // concerns the read and not the format.
    const auto loaded = EncodedClip::load(QStringLiteral("/nonexistent/clip.ivf"));
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, QStringLiteral("The video clip cannot be read."));
}

} // namespace
