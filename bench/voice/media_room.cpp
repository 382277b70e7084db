// Figures of the LiveKit engine through the test media server on loopback:
// join time, mouth-to-ear latency, CPU of publishing and of receiving 720p30
// VP8, resident memory in a four-person room, and LiveKit's own web client
// (livekit-client in headless Chromium) in the same room for comparison.
// Every figure is printed with the load average at the time it was taken.
//
// `simulcast` (only when named): three web clients publishing in simulcast,
// received in small tiles through the test server's simulcast mode.
//
// Run through bench/voice/media-figures.sh (a network namespace of its own:
// libnice gathers loopback candidates only there). With `--publish URL TOKEN
// CLIP` the program is one of the other participants: it publishes a tone and
// a pre-encoded 1280×720 30 fps clip until it is stopped; with
// `--room-of-four URL browser|nobrowser|closed CLIP` it takes the four-person
// figures alone (run in a fresh process, so that its memory is the room's;
// `closed`: the cameras never shown, as with the voice panel closed).
#include "media/BrowserPeerProcess.h"
#include "media/MediaServerProcess.h"

#include "voice/livekit/EncodedClip.h"
#include "voice/livekit/GstSupport.h"
#include "voice/livekit/LiveKitRoom.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gst/app/gstappsink.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kMeasureSeconds = 10;
const QSize k720p(1280, 720);
const QSize kSmallTile(280, 170);

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

void print(const char *what, const QString &value)
{
    std::printf("%-58s %-32s load %s\n", what, qPrintable(value), qPrintable(loadAverage()));
    std::fflush(stdout);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MB (VmRSS, VmHWM).
double statusMb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Where the resident memory of this process lies, from /proc/self/smaps:
// shared libraries, the main heap, thread stacks (8 MB mappings), other
// anonymous memory (malloc arenas, large allocations, buffer pools).
QString memoryBreakdown()
{
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    double libraries = 0, heap = 0, stacks = 0, anonymous = 0, files = 0;
    int stackMappings = 0;
    QMap<QString, double> perLibrary;
    QString path;
    double sizeKb = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0].isEmpty())
            continue;
        if (fields[0].contains('-') && !fields[0].endsWith(':')) {
            path = fields.size() > 5 ? QString::fromUtf8(fields.mid(5).join(' ')) : QString();
            continue;
        }
        if (fields[0] == "Size:")
            sizeKb = fields.value(1).toDouble();
        if (fields[0] != "Rss:")
            continue;
        const double mb = fields.value(1).toDouble() / 1024.0;
        if (path == QLatin1String("[heap]")) {
            heap += mb;
        } else if (path.isEmpty()) {
            if (sizeKb == 8192) {
                stacks += mb;
                ++stackMappings;
            } else {
                anonymous += mb;
            }
        } else if (path.contains(QLatin1String(".so"))) {
            libraries += mb;
            perLibrary[path.section(QLatin1Char('/'), -1)] += mb;
        } else {
            files += mb;
        }
    }
    QList<std::pair<double, QString>> top;
    for (auto it = perLibrary.begin(); it != perLibrary.end(); ++it)
        top.append({it.value(), it.key()});
    std::sort(top.begin(), top.end(), std::greater<>());
    QStringList biggest;
    for (const auto &[mb, name] : top.mid(0, 6))
        biggest << QStringLiteral("%1 %2").arg(name).arg(mb, 0, 'f', 1);
    // How much of the anonymous memory malloc hands out, and how much it
    // keeps freed but not returned.
    const struct mallinfo2 m = mallinfo2();
    const QString allocator =
        QStringLiteral("; malloc: in use %1 MB (of it mmapped %2 MB), freed but kept %3 MB")
            .arg(double(m.uordblks + m.hblkhd) / 1048576.0, 0, 'f', 1)
            .arg(double(m.hblkhd) / 1048576.0, 0, 'f', 1)
            .arg(double(m.fordblks) / 1048576.0, 0, 'f', 1);
    return QStringLiteral("libraries %1 MB (%2), main heap %3 MB, other anonymous %4 MB, "
                          "thread stacks %5 MB in %6 of %7 threads, other files %8 MB")
               .arg(libraries, 0, 'f', 1)
               .arg(biggest.join(QStringLiteral(", ")))
               .arg(heap, 0, 'f', 1)
               .arg(anonymous, 0, 'f', 1)
               .arg(stacks, 0, 'f', 1)
               .arg(stackMappings)
               .arg(QDir(QStringLiteral("/proc/self/task"))
                        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                        .size())
               .arg(files, 0, 'f', 1) +
           allocator;
}

// Our CPU use in percent of one core while the event loop runs for `seconds`.
double cpuPercentOver(int seconds)
{
    const double before = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    return 100.0 * (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
}

MediaIO benchIO(double toneHz)
{
    MediaIO io;
    io.testMedia = true;
    io.testToneHz = toneHz;
    io.levelIntervalMs = 5;
    return io;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool join(LiveKitRoom &room, const QString &url, const QString &identity, const QString &roomName)
{
    const auto joined =
        QCoro::waitFor(room.connectToRoom(url, MediaServerProcess::token(identity, roomName)));
    if (!joined.ok())
        std::fprintf(stderr, "join failed: %s\n", qPrintable(joined.error().message));
    return joined.ok();
}

bool publishCamera(LiveKitRoom &room)
{
    CameraCaptureOptions capture;
    capture.dimensions = k720p;
    capture.fps = 30;
    VideoPublishOptions publish;
    publish.encoding = VideoEncoding{2500000, 30};
    return QCoro::waitFor(room.setCameraEnabled(true, capture, publish)).ok();
}

std::optional<TrackPublication> remoteTrack(const LiveKitRoom &room, const QString &identity,
                                            TrackSource source)
{
    for (const RoomParticipant &p : room.remoteParticipants()) {
        if (p.identity != identity)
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

// Five seconds of 720p30 VP8 in which every macroblock changes each frame
// (a moving zone plate, harder to decode than a camera's mostly still
// picture), encoded once the way the engine encodes a camera. The other
// participants of the four-person room send it in a loop: encoding 720p30
// three more times would take the machine's cores from the process measured.
bool makeClip(const QString &path)
{
    gstsupport::ensureInitialized();
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(
        "videotestsrc pattern=zone-plate kx2=20 ky2=20 kt=1 num-buffers=150 ! "
        "video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! "
        "vp8enc deadline=1 cpu-used=8 target-bitrate=2500000 end-usage=cbr keyframe-max-dist=30 "
        "error-resilient=1 lag-in-frames=0 ! appsink name=out sync=false",
        &error);
    if (!pipeline) {
        std::fprintf(stderr, "clip: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    EncodedClip clip;
    clip.size = k720p;
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            clip.frames.append(
                QByteArray(reinterpret_cast<const char *>(map.data), qsizetype(map.size)));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return clip.frames.size() == 150 && clip.save(path).ok();
}

// Join → connected and microphone published, alone in a fresh room.
void measureJoin(const QString &url)
{
    std::vector<double> ms;
    std::vector<double> flowing;
    for (int i = 0; i < 7; ++i) {
        LiveKitRoom room(benchIO(440));
        QElapsedTimer t;
        t.start();
        if (!join(room, url, QStringLiteral("joiner"), QStringLiteral("join-%1").arg(i)) ||
            !QCoro::waitFor(room.setMicrophoneEnabled(true)).ok())
            return;
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        while (!room.isPublisherConnected() && t.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        flowing.push_back(double(t.nsecsElapsed()) / 1e6);
        QCoro::waitFor(room.disconnectFromRoom());
    }
    print("join → connected, microphone published (median of 7)",
          QStringLiteral("%1 ms (first %2 ms)").arg(median(ms), 0, 'f', 0).arg(ms[0], 0, 'f', 0));
    print("join → microphone's connection up (ICE+DTLS) (median of 7)",
          QStringLiteral("%1 ms (first %2 ms)")
              .arg(median(flowing), 0, 'f', 0)
              .arg(flowing[0], 0, 'f', 0));
}

// From the moment the sender's microphone opens to the first loud buffer
// the receiver's clocked playback sink renders (jitter buffer included).
void measureMouthToEar(const QString &url)
{
    LiveKitRoom sender(benchIO(440));
    LiveKitRoom receiver(benchIO(880));
    if (!join(sender, url, QStringLiteral("speaker"), QStringLiteral("latency")) ||
        !join(receiver, url, QStringLiteral("listener"), QStringLiteral("latency")) ||
        !QCoro::waitFor(sender.setMicrophoneEnabled(true)).ok())
        return;
    // What the receiver's playback sink renders, when it renders it.
    const auto level = [&] { return receiver.playedLevelDb().value_or(-200); };
    if (!QTest::qWaitFor([&] { return level() > -30; }, 30000)) {
        std::fprintf(stderr, "the tone never arrived\n");
        return;
    }
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i) {
        if (!QCoro::waitFor(sender.setMicrophoneEnabled(false)).ok() ||
            !QTest::qWaitFor([&] { return level() < -90; }, 10000))
            return;
        QTest::qWait(300); // let the silence settle through the jitter buffer
        QElapsedTimer t;
        t.start();
        if (!QCoro::waitFor(sender.setMicrophoneEnabled(true)).ok())
            return;
        while (level() < -30 && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    print("mouth-to-ear: tone onset → rendered at receiving sink (median of 15)",
          QStringLiteral("%1 ms (max %2 ms)")
              .arg(median(ms), 0, 'f', 0)
              .arg(*std::max_element(ms.begin(), ms.end()), 0, 'f', 0));
}

// Our CPU over the measuring window and the camera frames encoded in it: on
// a busy machine the encoder may make fewer than 30 a second, and cost less.
QString publishingCpu(const LiveKitRoom &room)
{
    const quint64 framesBefore = room.cameraFramesEncoded();
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuPercentOver(kMeasureSeconds);
    const double fps =
        double(room.cameraFramesEncoded() - framesBefore) / (double(wall.nsecsElapsed()) / 1e9);
    return QStringLiteral("%1 % (%2 fps encoded)").arg(cpu, 0, 'f', 1).arg(fps, 0, 'f', 1);
}

void measurePublishing(const QString &url)
{
    LiveKitRoom room(benchIO(440));
    if (!join(room, url, QStringLiteral("publisher"), QStringLiteral("publish")) ||
        !QCoro::waitFor(room.setMicrophoneEnabled(true)).ok() || !publishCamera(room))
        return;
    QTest::qWait(3000); // encoder settled
    print("CPU publishing 720p30 VP8 + Opus (% of one core)", publishingCpu(room));
}

// Frames per second decoded of each remote camera over `seconds`.
QList<double> frameRates(LiveKitRoom &room, const QStringList &identities, int seconds)
{
    QList<std::shared_ptr<VideoTrack>> tracks;
    QList<quint64> before;
    for (const QString &id : identities) {
        const auto pub = remoteTrack(room, id, TrackSource::Camera);
        tracks.append(pub ? pub->videoTrack : nullptr);
        auto *gst = dynamic_cast<GstVideoTrack *>(tracks.last().get());
        before.append(gst ? gst->frameCount() : 0);
    }
    QTest::qWait(seconds * 1000);
    QList<double> fps;
    for (int i = 0; i < tracks.size(); ++i) {
        auto *gst = dynamic_cast<GstVideoTrack *>(tracks[i].get());
        fps.append(gst ? double(gst->frameCount() - before[i]) / seconds : 0);
    }
    return fps;
}

QString rateText(const QList<double> &fps)
{
    QStringList parts;
    for (double f : fps)
        parts << QString::number(f, 'f', 1);
    return parts.join(QStringLiteral("/"));
}

struct Publisher {
    std::unique_ptr<QProcess> process;
    Publisher(std::unique_ptr<QProcess> p) : process(std::move(p)) {}
    Publisher(Publisher &&) = default;
    ~Publisher()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
};

std::vector<Publisher> startPublishers(const QString &url, const QStringList &identities,
                                       const QString &roomName, const QString &clip)
{
    std::vector<Publisher> out;
    for (const QString &id : identities) {
        auto p = std::make_unique<QProcess>();
        p->setProgram(QCoreApplication::applicationFilePath());
        p->setArguments(
            // They only send: what they would decode is no part of the figures.
            {QStringLiteral("--publish"), url,
             MediaServerProcess::token(id, roomName, MediaServerProcess::kApiSecret, 3600, false),
             clip});
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A profiler preloaded into the measured process (heaptrack) stays
        // out of the other participants.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LD_PRELOAD"));
        p->setProcessEnvironment(env);
        p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p->start();
        out.push_back(Publisher{std::move(p)});
    }
    for (auto &p : out) {
        QByteArray seen;
        (void)QTest::qWaitFor(
            [&] {
                seen += p.process->readAllStandardOutput();
                return seen.contains("ready") || p.process->state() == QProcess::NotRunning;
            },
            60000);
    }
    return out;
}

void measureNeverShown(LiveKitRoom &room, const QStringList &others)
{
    const bool allArrived = QTest::qWaitFor(
        [&] {
            for (const QString &id : others) {
                const auto pub = remoteTrack(room, id, TrackSource::Camera);
                if (!pub || !pub->videoTrack)
                    return false;
            }
            return true;
        },
        60000);
    if (!allArrived) {
        std::fprintf(stderr, "not every camera arrived\n");
        return;
    }
    QTest::qWait(3000);
    print("CPU with three 720p30 cameras never shown (panel closed)",
          QStringLiteral("%1 % (%2 fps decoded)")
              .arg(cpuPercentOver(kMeasureSeconds), 0, 'f', 1)
              .arg(rateText(frameRates(room, others, 3))));
    print("resident memory with the three never shown",
          QStringLiteral("%1 MB").arg(statusMb("VmRSS:"), 0, 'f', 1));
    std::printf("  where it lies: %s\n", qPrintable(memoryBreakdown()));
    QCoro::waitFor(room.disconnectFromRoom());
}

// `panelClosed`: only the three cameras never shown (a room of its own: the
// room shown from the start is measured without that history).
void measureFourPersonRoom(const QString &url, bool withBrowser, bool panelClosed,
                           const QString &clip)
{
    const QStringList others{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")};
    auto publishers = startPublishers(url, others, QStringLiteral("four"), clip);
    const auto printMemory = [](const char *what) {
        print(what, QStringLiteral("%1 MB").arg(statusMb("VmRSS:"), 0, 'f', 1));
    };
    printMemory("resident memory before joining (the program alone)");
    std::printf("  where it lies: %s\n", qPrintable(memoryBreakdown()));
    {
        LiveKitRoom room(benchIO(440));
        if (!join(room, url, QStringLiteral("viewer"), QStringLiteral("four")))
            return;
        // The voice panel closed: the three arrive, and nobody shows them.
        if (panelClosed) {
            measureNeverShown(room, others);
            return;
        }
        // Each camera in a tile of the stream grid as it first appears (its
        // narrowest column, a camera row's height), from its first frame on.
        QObject grid;
        const auto showAll = [&](QSize size) {
            for (const QString &id : others) {
                if (const auto pub = remoteTrack(room, id, TrackSource::Camera);
                    pub && pub->videoTrack)
                    pub->videoTrack->setShownSize(&grid, size);
            }
        };
        const bool allDecoding = QTest::qWaitFor(
            [&] {
                showAll(kSmallTile);
                for (const QString &id : others) {
                    const auto pub = remoteTrack(room, id, TrackSource::Camera);
                    if (!pub || !pub->videoTrack || pub->videoTrack->currentFrame().isNull())
                        return false;
                }
                return true;
            },
            60000);
        if (!allDecoding) {
            std::fprintf(stderr, "not every camera arrived\n");
            return;
        }
        QTest::qWait(3000);
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const QList<double> fps = frameRates(room, others, kMeasureSeconds);
        const double cpu = 100.0 * (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
        // Per received frame: the senders share the machine, and under load
        // they may deliver fewer than 3 × 30 frames a second.
        double frames = 0;
        for (double f : fps)
            frames += f;
        const QSize frame = remoteTrack(room, others.first(), TrackSource::Camera)
                                ->videoTrack->currentFrame()
                                .size();
        print("CPU receiving three 720p30 streams in 280×170 tiles (% of one core)",
              QStringLiteral("%1 % (%2 fps, %3×%4 frames)")
                  .arg(cpu, 0, 'f', 1)
                  .arg(rateText(fps))
                  .arg(frame.width())
                  .arg(frame.height()));
        print("… per received frame a second; at 3 × 30 fps",
              QStringLiteral("%1 %; %2 %")
                  .arg(frames > 0 ? cpu / frames : 0, 0, 'f', 2)
                  .arg(frames > 0 ? 90 * cpu / frames : 0, 0, 'f', 1));
        printMemory("resident memory receiving three");
        std::printf("  where it lies: %s\n", qPrintable(memoryBreakdown()));

        if (!QCoro::waitFor(room.setMicrophoneEnabled(true)).ok() || !publishCamera(room))
            return;
        QTest::qWait(3000);
        print("CPU in the four-person room, publishing too (% of one core)", publishingCpu(room));
        print("resident memory in the four-person room (now / peak)",
              QStringLiteral("%1 MB / %2 MB")
                  .arg(statusMb("VmRSS:"), 0, 'f', 1)
                  .arg(statusMb("VmHWM:"), 0, 'f', 1));
        std::printf("  where it lies: %s\n", qPrintable(memoryBreakdown()));

        // The same streams shown full size, then in hidden tiles.
        showAll(k720p);
        QTest::qWait(3000);
        print("CPU in the four-person room, the three shown at 1280×720",
              QStringLiteral("%1 % (%2 fps received)")
                  .arg(cpuPercentOver(kMeasureSeconds), 0, 'f', 1)
                  .arg(rateText(frameRates(room, others, 3))));
        showAll(QSize());
        QTest::qWait(3000);
        print("CPU in the four-person room, the three in hidden tiles",
              QStringLiteral("%1 %").arg(cpuPercentOver(kMeasureSeconds), 0, 'f', 1));
        QCoro::waitFor(room.disconnectFromRoom());
    }

    // LiveKit's web client in the same place: publishing 720p camera and
    // microphone and receiving the same three streams.
    if (!withBrowser)
        return;
    if (!BrowserPeerProcess::unavailableReason().isEmpty()) {
        print("livekit-client in Chromium", QStringLiteral("skipped (no Chromium)"));
        return;
    }
    BrowserPeerProcess browser;
    QString error;
    if (!browser.join(
            url, MediaServerProcess::token(QStringLiteral("browser"), QStringLiteral("four")),
            QStringLiteral("browser"), &error,
            QJsonObject{{QStringLiteral("width"), 1280}, {QStringLiteral("height"), 720}})) {
        std::fprintf(stderr, "browser: %s\n", qPrintable(error));
        return;
    }
    const bool browserDecoding = QTest::qWaitFor(
        [&] {
            const QJsonObject remote = browser.stats().value(QLatin1String("remote")).toObject();
            for (const QString &id : others) {
                if (remote.value(id).toObject().value(QLatin1String("videoFrames")).toInt() < 10)
                    return false;
            }
            return true;
        },
        90000);
    if (!browserDecoding) {
        std::fprintf(stderr, "the browser did not decode every camera: %s\n",
                     QJsonDocument(browser.stats()).toJson(QJsonDocument::Compact).constData());
        return;
    }
    QTest::qWait(3000);
    const QJsonObject start = browser.usage();
    const QJsonObject framesBefore = browser.stats().value(QLatin1String("remote")).toObject();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(kMeasureSeconds * 1000);
    const QJsonObject end = browser.usage();
    const QJsonObject framesAfter = browser.stats().value(QLatin1String("remote")).toObject();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    QList<double> fps;
    for (const QString &id : others) {
        const auto frames = [&](const QJsonObject &o) {
            return o.value(id).toObject().value(QLatin1String("videoFrames")).toDouble();
        };
        fps.append((frames(framesAfter) - frames(framesBefore)) / seconds);
    }
    const double cpu = 100.0 *
                       (end.value(QLatin1String("cpuSeconds")).toDouble() -
                        start.value(QLatin1String("cpuSeconds")).toDouble()) /
                       seconds;
    print("livekit-client in Chromium, same room: CPU (% of one core)",
          QStringLiteral("%1 % (%2 fps)").arg(cpu, 0, 'f', 1).arg(rateText(fps)));
    print("livekit-client in Chromium, same room: memory (PSS / RSS sum)",
          QStringLiteral("%1 MB / %2 MB")
              .arg(end.value(QLatin1String("pssBytes")).toDouble() / 1048576.0, 0, 'f', 1)
              .arg(end.value(QLatin1String("rssBytes")).toDouble() / 1048576.0, 0, 'f', 1));
    browser.leave();
}

// Three web clients (livekit-client in Chromium) publishing 720p30 cameras in
// simulcast, as that client does by default, through the test server's
// simulcast mode: each tile receives the layer that covers it.
void measureSimulcastRoom(const QString &url)
{
    if (!BrowserPeerProcess::unavailableReason().isEmpty()) {
        print("simulcast from the web client", QStringLiteral("skipped (no Chromium)"));
        return;
    }
    const QStringList others{QStringLiteral("w1"), QStringLiteral("w2"), QStringLiteral("w3")};
    std::vector<std::unique_ptr<BrowserPeerProcess>> browsers;
    for (const QString &id : others) {
        browsers.push_back(std::make_unique<BrowserPeerProcess>());
        QString error;
        const QJsonObject options{{QStringLiteral("audio"), false},
                                  {QStringLiteral("width"), k720p.width()},
                                  {QStringLiteral("height"), k720p.height()},
                                  {QStringLiteral("simulcast"), true},
                                  {QStringLiteral("subscribe"), false}};
        if (!browsers.back()->join(url, MediaServerProcess::token(id, QStringLiteral("simulcast")),
                                   id, &error, options)) {
            std::fprintf(stderr, "browser %s: %s\n", qPrintable(id), qPrintable(error));
            return;
        }
    }
    LiveKitRoom room(benchIO(440));
    if (!join(room, url, QStringLiteral("viewer"), QStringLiteral("simulcast")))
        return;
    QObject grid;
    const auto showAll = [&](QSize size) {
        for (const QString &id : others) {
            if (const auto pub = remoteTrack(room, id, TrackSource::Camera); pub && pub->videoTrack)
                pub->videoTrack->setShownSize(&grid, size);
        }
    };
    const auto allDecoding = [&](QSize size) {
        return QTest::qWaitFor(
            [&] {
                showAll(size);
                for (const QString &id : others) {
                    const auto pub = remoteTrack(room, id, TrackSource::Camera);
                    if (!pub || !pub->videoTrack || pub->videoTrack->currentFrame().isNull())
                        return false;
                }
                return true;
            },
            60000);
    };
    const auto measure = [&](const char *what) {
        QTest::qWait(3000); // the layer switched, the decoders settled
        const double before = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const QList<double> fps = frameRates(room, others, kMeasureSeconds);
        const double cpu = 100.0 * (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
        print(what, QStringLiteral("%1 % (%2 fps), %3 MB resident")
                        .arg(cpu, 0, 'f', 1)
                        .arg(rateText(fps))
                        .arg(statusMb("VmRSS:"), 0, 'f', 1));
        // The browsers share the machine and send what they manage to encode.
        double frames = 0;
        for (double f : fps)
            frames += f;
        print("… per received frame a second; at 3 × 30 fps",
              QStringLiteral("%1 %; %2 %")
                  .arg(frames > 0 ? cpu / frames : 0, 0, 'f', 2)
                  .arg(frames > 0 ? 90 * cpu / frames : 0, 0, 'f', 1));
    };
    if (!allDecoding(kSmallTile)) {
        std::fprintf(stderr, "not every simulcast camera arrived\n");
        return;
    }
    measure("CPU receiving three simulcast 720p30 web cameras in 280×170 tiles");
    if (allDecoding(k720p))
        measure("… the same three shown at 1280×720 (full layer)");
    QCoro::waitFor(room.disconnectFromRoom());
}

int runPublisher(const QString &url, const QString &token, const QString &clip)
{
    MediaIO io = benchIO(330);
    io.testVideoClip = clip;
    LiveKitRoom room(io);
    const auto joined = QCoro::waitFor(room.connectToRoom(url, token));
    if (!joined.ok() || !QCoro::waitFor(room.setMicrophoneEnabled(true)).ok() ||
        !publishCamera(room)) {
        std::fprintf(stderr, "publisher could not join and publish\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--publish"))
        return runPublisher(args[2], args[3], args[4]);
    if (args.size() == 3 && args[1] == QLatin1String("--simulcast-room")) {
        measureSimulcastRoom(args[2]);
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("--room-of-four")) {
        measureFourPersonRoom(args[2], args[3] == QLatin1String("browser"),
                              args[3] == QLatin1String("closed"), args[4]);
        return 0;
    }
    if (const QString why = MediaServerProcess::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "skipped: %s\n", qPrintable(why));
        return 0;
    }
    MediaServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "the test media server did not start\n");
        return 1;
    }
    std::printf("LiveKit engine through the test media server (loopback, %d-second windows)\n",
                kMeasureSeconds);
    // Figures named on the command line (join, latency, publish, four,
    // browser: the web client in the four-person room), or all.
    const QStringList chosen = args.mid(1);
    const auto wanted = [&](const char *name) {
        return chosen.isEmpty() || chosen.contains(QLatin1String(name));
    };
    if (wanted("join"))
        measureJoin(server.url());
    if (wanted("latency"))
        measureMouthToEar(server.url());
    if (wanted("publish"))
        measurePublishing(server.url());
    // Only when named: three browsers publishing in simulcast, through a
    // server in its simulcast mode (a process of its own, for its memory).
    if (chosen.contains(QLatin1String("simulcast"))) {
        MediaServerProcess simulcastServer;
        if (simulcastServer.start({QStringLiteral("--mode"), QStringLiteral("simulcast")})) {
            QProcess room;
            room.setProgram(QCoreApplication::applicationFilePath());
            room.setArguments({QStringLiteral("--simulcast-room"), simulcastServer.url()});
            room.setProcessChannelMode(QProcess::ForwardedChannels);
            room.start();
            room.waitForFinished(10 * 60 * 1000);
        }
    }
    if (!wanted("four"))
        return 0;
    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("zone-plate-720p30.ivf"));
    if (!folder.isValid() || !makeClip(clip)) {
        std::fprintf(stderr, "the VP8 clip could not be made\n");
        return 1;
    }
    // Each in a process of its own, so that its memory is that of the room
    // alone: first with the voice panel closed, then shown from the start. A
    // profiler named in MEDIA_FIGURES_PROFILER (e.g. "heaptrack") runs the second.
    const auto runRoom = [&](const QString &mode, bool profiled) {
        QStringList command{QCoreApplication::applicationFilePath(),
                            QStringLiteral("--room-of-four"), server.url(), mode, clip};
        const QString profiler = qEnvironmentVariable("MEDIA_FIGURES_PROFILER");
        if (profiled && !profiler.isEmpty())
            command = profiler.split(QLatin1Char(' '), Qt::SkipEmptyParts) + command;
        QProcess four;
        four.setProgram(command.takeFirst());
        four.setArguments(command);
        four.setProcessChannelMode(QProcess::ForwardedChannels);
        four.start();
        four.waitForFinished(10 * 60 * 1000);
    };
    runRoom(QStringLiteral("closed"), false);
    runRoom(wanted("browser") ? QStringLiteral("browser") : QStringLiteral("nobrowser"), true);
    return 0;
}
