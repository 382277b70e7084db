/*
 * Receives remote media on the subscriber pipeline: a playback chain mixes every remote audio
 * track into one output, and each new webrtcbin pad gets its own decoding branch. linkRemotePad
 * builds that branch on the streaming thread and posts it to the main thread. There,
 * attachRemoteMedia reads the track sid from the section's msid, stores the branch in m_branches,
 * and hands the media to the RemoteTrack that lists it, or parks it in m_arrived. The wanted size
 * of each video track goes to the server after a debounce and only when it changed. releaseBranch
 * and forgetRemoteTrack undo all of this per track.
 */
#include "voice/livekit/LiveKitRoom.h"

#include "voice/livekit/GstSupport.h"
#include "voice/livekit/SignalClient.h"
#include "voice/livekit/VideoCodecs.h"
#include "voice/livekit/WebRtcPeer.h"

#include <QDateTime>
#include <QPointer>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cmath>
#include <utility>

// Receiving: the subscriber connection's playback, a decoding branch per
// remote track, and mapping each branch to the track the server names.

using gstsupport::make;

QString LiveKitRoom::audioOutputId() const
{
    // When a device manager is present its current output wins over the configured output id.
    return m_io.devices ? m_io.devices->currentOutputId() : m_io.audioOutputId;
}

void LiveKitRoom::buildPlayback()
{
    // A silent live source keeps the mixer's output running while nobody
    // talks; every remote audio track joins it on its own mixer pad.
    GstBin *bin = m_subscriber->pipeline();
    GstElement *silence = make("audiotestsrc");
    g_object_set(silence, "wave", 4 /* silence */, "is-live", TRUE, nullptr);
    m_mixer = make("audiomixer", "mixer");
    GstElement *convert = make("audioconvert");
    GstElement *resample = make("audioresample");
    GstElement *sink = nullptr;
    GstElement *format = nullptr;
    if (m_io.testMedia) {
        // A clocked sink that measures what it renders, at the moment it
        // renders it (after the jitter buffer's and the mixer's delays).
        format = make("capsfilter");
        // F32LE caps let the handoff callback read the samples as floats.
        GstCaps *f32 = gst_caps_from_string("audio/x-raw,format=F32LE");
        g_object_set(format, "caps", f32, nullptr);
        gst_caps_unref(f32);
        sink = make("fakesink");
        g_object_set(sink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
        m_playbackMeter = std::make_shared<GstRemoteAudio::Meter>();
        g_signal_connect_data(
            sink, "handoff",
            G_CALLBACK(+[](GstElement *, GstBuffer *buffer, GstPad *, gpointer data) {
                GstMapInfo map;
                if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
                    return;
                const auto *samples = reinterpret_cast<const float *>(map.data);
                float peak = 0;
                // The peak is taken over every sample of the buffer, across all interleaved
                // channels.
                for (gsize i = 0; i < map.size / sizeof(float); ++i)
                    peak = std::max(peak, std::abs(samples[i]));
                gst_buffer_unmap(buffer, &map);
                // data is the heap copy of the shared_ptr made below, and the destroy notify
                // deletes it, so the meter lives as long as the connection.
                auto &meter = **static_cast<std::shared_ptr<GstRemoteAudio::Meter> *>(data);
                // A peak of 0.5 gives 20·log10(0.5) ≈ -6.02 dB. Pure silence, whose logarithm
                // would be minus infinity, is stored as -200 instead.
                meter.peakDb.store(peak > 0 ? 20.0 * std::log10(double(peak)) : -200.0);
                meter.updatedMs.store(QDateTime::currentMSecsSinceEpoch());
            }),
            new std::shared_ptr<GstRemoteAudio::Meter>(m_playbackMeter),
            [](gpointer data, GClosure *) {
                delete static_cast<std::shared_ptr<GstRemoteAudio::Meter> *>(data);
            },
            GConnectFlags(0));
    } else {
        // deviceEnd creates and starts the playback DeviceAudio in m_speaker, and autoaudiosink is
        // used when it yields no element.
        sink = deviceEnd(m_speaker, DeviceAudio::Direction::Playback);
        if (!sink)
            sink = make("autoaudiosink");
    }
    // The echo canceller of the microphone compares against what plays here.
    GstElement *probe = m_io.testMedia ? nullptr : make("webrtcechoprobe");
    // The echo probe is used outside test mode; in test mode the F32 caps filter sits before the
    // metering fakesink; without either, the chain ends directly in the sink.
    if (probe)
        gstsupport::addChain(bin, {silence, m_mixer, convert, resample, probe, sink});
    else if (format)
        gstsupport::addChain(bin, {silence, m_mixer, convert, resample, format, sink});
    else
        gstsupport::addChain(bin, {silence, m_mixer, convert, resample, sink});
}

GstElement *LiveKitRoom::deviceEnd(std::unique_ptr<DeviceAudio> &slot,
                                   DeviceAudio::Direction direction)
{
    // Whatever the slot held is replaced. On failure the slot is left empty and nullptr is
    // returned.
    slot = std::make_unique<DeviceAudio>(direction, m_io.devices);
    GstElement *end = slot->makeRoomEnd();
    if (!end) {
        slot.reset();
        return nullptr;
    }
    slot->start();
    return end;
}

namespace {

// Nothing of a video track is decoded while nobody shows it (not yet, or not
// now): what arrives before the server hears so is dropped ahead of the
// decoder. Shown again, the depayloader waits for a key frame and asks for one.
void decodeOnlyWhileShown(GstElement *queue, const std::shared_ptr<GstVideoTrack::Slot> &slot)
{
    GstPad *pad = gst_element_get_static_pad(queue, "sink");
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            // The probe's data is a heap copy of the shared_ptr, freed by the destroy notify, so
            // the slot outlives every call of the probe.
            auto &slot = **static_cast<std::shared_ptr<GstVideoTrack::Slot> *>(data);
            QMutexLocker lock(&slot.mutex);
            // The slot is read under its mutex; a frame passes only while the slot has an owner
            // and at least one viewer.
            const bool shown = !slot.owner.isNull() && !slot.shown.isEmpty();
            return shown ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
        },
        new std::shared_ptr<GstVideoTrack::Slot>(slot),
        [](gpointer data) { delete static_cast<std::shared_ptr<GstVideoTrack::Slot> *>(data); });
    gst_object_unref(pad);
}

} // namespace

void LiveKitRoom::linkRemotePad(GstPad *pad)
{
    // Streaming thread: only GStreamer objects are touched here; the result
    // goes to the main thread, which maps the media section to its track.
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    // Without a transceiver the mid stays empty, and attachRemoteMedia then finds no track for it.
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    gchar *midText = nullptr;
    if (transceiver) {
        g_object_get(transceiver, "mid", &midText, nullptr);
        gst_object_unref(transceiver);
    }
    const QString mid = gstsupport::toQString(midText);
    g_free(midText);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    // Before caps are fixed on the pad, the queried caps stand in.
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const QString media = gstsupport::toQString(gst_structure_get_string(s, "media"));
    const QString encoding =
        gstsupport::toQString(gst_structure_get_string(s, "encoding-name")).toUpper();
    gst_caps_unref(caps);

    GstElement *webrtc = gst_pad_get_parent_element(pad);
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    gst_object_unref(webrtc);
    GstBin *bin = GST_BIN(pipeline);
    GstElement *queue = make("queue");
    auto branch = std::make_shared<ReceivingBranch>();
    std::shared_ptr<GstVideoTrack::Slot> slot;
    std::shared_ptr<GstRemoteAudio::Meter> meter;
    GstElement *volume = nullptr;
    bool linked = false;
    // Only Opus audio gets a playable branch; any other audio has no decoder chain and ends in the
    // fakesink branch.
    if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
        volume = make("volume");
        GstElement *level = make("level");
        // The interval is at least 1 ms: a configured 0 becomes 1 ms.
        g_object_set(level, "interval", guint64(qMax(1, m_io.levelIntervalMs)) * GST_MSECOND,
                     "post-messages", TRUE, nullptr);
        meter = std::make_shared<GstRemoteAudio::Meter>();
        GstRemoteAudio::attachMeter(level, meter);
        GstElement *tail = make("queue");
        branch->elements = {queue,
                            make("rtpopusdepay"),
                            make("opusdec"),
                            make("audioconvert"),
                            make("audioresample"),
                            volume,
                            level,
                            tail};
        linked = gstsupport::addChain(bin, branch->elements);
        GstElement *mixer = gst_bin_get_by_name(bin, "mixer");
        if (linked && mixer) {
            // Each audio branch gets its own mixer sink pad, fed from the tail queue.
            branch->mixerPad = gst_element_request_pad_simple(mixer, "sink_%u");
            GstPad *tailPad = gst_element_get_static_pad(tail, "src");
            linked = gst_pad_link(tailPad, branch->mixerPad) == GST_PAD_LINK_OK;
            gst_object_unref(tailPad);
        }
        if (mixer)
            gst_object_unref(mixer);
    } else if (const QList<GstElement *> decoding = media == QLatin1String("video")
                                                        ? videocodecs::makeDecoderChain(encoding)
                                                        : QList<GstElement *>{};
               !decoding.isEmpty()) {
        // Video is decoded only when videocodecs supplies a decoder chain for its encoding name.
        slot = std::make_shared<GstVideoTrack::Slot>();
        // Frames go to the sink as decoded; it converts them to RGB itself.
        branch->elements = {queue};
        branch->elements << decoding << GstVideoTrack::makeSink(slot);
        linked = gstsupport::addChain(bin, branch->elements);
        if (linked)
            decodeOnlyWhileShown(queue, slot);
    } else {
        // Any other stream is consumed by a fakesink, so webrtcbin's pad is not left unlinked.
        branch->elements = {queue, make("fakesink")};
        linked = gstsupport::addChain(bin, branch->elements);
    }
    // addChain put the elements into the bin (or dropped them when one was missing).
    if (linked) {
        // The branch takes its own references so its elements stay valid after releaseBranch
        // removes them from the bin; the destructor gives them back.
        for (GstElement *element : std::as_const(branch->elements))
            gst_object_ref(element);
        branch->source = GST_PAD(gst_object_ref(pad));
        GstPad *queuePad = gst_element_get_static_pad(queue, "sink");
        // The webrtcbin pad is linked last, once the whole chain is in place.
        gst_pad_link(pad, queuePad);
        gst_object_unref(queuePad);
    } else {
        // A branch that failed holds no elements, so its destructor releases nothing.
        branch->elements.clear();
    }
    gst_object_unref(pipeline);
    // A fakesink branch has no track to report. Its elements stay in the bin, and this branch
    // object and its references are dropped here.
    if (!linked || (!slot && !volume))
        return;
    // The extra reference keeps the volume element alive until the posted call wraps it in
    // GstRemoteAudio and drops the reference again.
    if (volume)
        gst_object_ref(volume);
    // Still alive: the subscriber's pipeline, which calls us, stops before we go.
    gstsupport::postTo(this, [this, mid, encoding, slot, meter, volume, branch] {
        std::shared_ptr<GstVideoTrack> video;
        std::shared_ptr<GstRemoteAudio> audio;
        if (slot)
            video = std::make_shared<GstVideoTrack>(QString(), slot);
        if (volume) {
            audio = std::make_shared<GstRemoteAudio>(QString(), volume, meter);
            gst_object_unref(volume);
        }
        attachRemoteMedia(mid, encoding, video, audio, branch);
    });
}

LiveKitRoom::ReceivingBranch::~ReceivingBranch()
{
    // Releases the references taken in linkRemotePad.
    for (GstElement *element : std::as_const(elements))
        gst_object_unref(element);
    if (mixerPad)
        gst_object_unref(mixerPad);
    if (source)
        gst_object_unref(source);
}

void LiveKitRoom::releaseBranch(const QString &trackSid)
{
    const std::shared_ptr<ReceivingBranch> branch = m_branches.take(trackSid);
    // Without a subscriber pipeline nothing is detached, and the destructor only drops the
    // branch's references.
    if (!branch || !m_subscriber)
        return;
    if (branch->source) {
        // The drop probe stops data on webrtcbin's pad before it is unlinked from the queue.
        gst_pad_add_probe(
            branch->source, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
            [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr,
            nullptr);
        if (GstPad *peer = gst_pad_get_peer(branch->source)) {
            gst_pad_unlink(branch->source, peer);
            gst_object_unref(peer);
        }
    }
    // A released mixer pad no longer waits for the branch's audio.
    if (branch->mixerPad && m_mixer)
        gst_element_release_request_pad(m_mixer, branch->mixerPad);
    GstBin *bin = m_subscriber->pipeline();
    for (GstElement *element : std::as_const(branch->elements)) {
        // Each element is brought to NULL before leaving the bin.
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(bin, element);
    }
}

void LiveKitRoom::forgetRemoteTrack(const QString &trackSid)
{
    // Clears every per-track record: the receiving branch, the last sent settings, any pending
    // settings and the received encoding.
    releaseBranch(trackSid);
    m_sentTrackSettings.remove(trackSid);
    m_trackSettingsDue.remove(trackSid);
    m_receivedEncodings.remove(trackSid);
}

int LiveKitRoom::receivingElementCount() const
{
    // Counts every child of the pipeline, including the playback chain.
    return m_subscriber ? int(GST_BIN(m_subscriber->pipeline())->numchildren) : 0;
}

void LiveKitRoom::scheduleTrackSettings(const QString &trackSid)
{
    // It is a set, so many resizes of one track before the timer fires yield one entry.
    m_trackSettingsDue.insert(trackSid);
    if (!m_trackSettingsTimer) {
        m_trackSettingsTimer = new QTimer(this);
        m_trackSettingsTimer->setSingleShot(true);
        connect(m_trackSettingsTimer, &QTimer::timeout, this, &LiveKitRoom::sendDueTrackSettings);
    }
    // Tiles resize in many small steps while a window is dragged: the server
    // hears the size they settle on.
    m_trackSettingsTimer->start(kTrackSettingsDelayMs);
}

void LiveKitRoom::sendDueTrackSettings()
{
    // The due set is emptied before sending, so a track scheduled again during this pass waits for
    // the next timeout.
    const QSet<QString> due = std::exchange(m_trackSettingsDue, {});
    for (const QString &trackSid : due) {
        // A due track may belong to a participant or still wait in m_arrived, so both are
        // searched.
        for (const auto &p : std::as_const(m_remote)) {
            if (const auto it = p.tracks.find(trackSid); it != p.tracks.end() && it->video)
                sendTrackSettings(trackSid, *it->video);
        }
        if (const auto it = m_arrived.constFind(trackSid); it != m_arrived.cend() && it->video)
            sendTrackSettings(trackSid, *it->video);
    }
}

void LiveKitRoom::sendTrackSettings(const QString &trackSid, const VideoTrack &video)
{
    if (!m_signal || !m_signal->isOpen())
        return;
    // A track nobody has shown yet is not wanted either (an empty size: disabled).
    const QSize wanted = video.shownSize().isValid() ? video.shownSize() : QSize(0, 0);
    const auto sent = m_sentTrackSettings.constFind(trackSid);
    // A size equal to the last one sent for this track is not sent again.
    if (sent != m_sentTrackSettings.cend() && *sent == wanted)
        return;
    m_sentTrackSettings.insert(trackSid, wanted);
    m_signal->sendTrackSettings(trackSid, wanted.isEmpty(), wanted);
}

void LiveKitRoom::attachRemoteMedia(const QString &mid, const QString &encoding,
                                    std::shared_ptr<GstVideoTrack> video,
                                    std::shared_ptr<GstRemoteAudio> audio,
                                    std::shared_ptr<ReceivingBranch> branch)
{
    if (!m_subscriber)
        return;
    // The server names the track in the stream id: "<participant sid>|<track sid>".
    const QString msid = m_subscriber->remoteMsidOfMid(mid);
    // The msid is "stream-id track-id". When the stream id holds a '|', the part after the bar is
    // the sid. For example, "p1|t1 x" gives t1, and "s x" gives x.
    const QString streamId = msid.section(QLatin1Char(' '), 0, 0);
    QString trackSid = msid.section(QLatin1Char(' '), 1, 1);
    if (streamId.contains(QLatin1Char('|')))
        trackSid = streamId.section(QLatin1Char('|'), 1, 1);
    if (trackSid.isEmpty())
        return;
    // Kept for receivedVideoCodec until forgetRemoteTrack clears it.
    m_receivedEncodings.insert(trackSid, encoding);
    // A track sent again on a new section replaces its old branch.
    releaseBranch(trackSid);
    m_branches.insert(trackSid, std::move(branch));
    if (video) {
        video->setSid(trackSid);
        // Every change of the size shown sends the track's settings through the debounce in
        // scheduleTrackSettings.
        connect(video.get(), &VideoTrack::shownSizeChanged, this,
                [this, trackSid] { scheduleTrackSettings(trackSid); });
    }
    if (audio)
        audio->setSid(trackSid);
    // The server hears at once of a track nobody shows (whoever is told of
    // it below may show it first).
    const QPointer<LiveKitRoom> alive(this);
    const auto disableUnlessShown = [this, alive, trackSid, video] {
        if (alive && video && !video->shownSize().isValid())
            sendTrackSettings(trackSid, *video);
    };
    // The first participant in join order that lists the track receives the media.
    for (const QString &sid : m_order) {
        RemoteParticipant &p = m_remote[sid];
        if (!p.tracks.contains(trackSid))
            continue;
        RemoteTrack &t = p.tracks[trackSid];
        t.video = video;
        t.audio = audio;
        emit trackSubscribed(snapshot(p), publication(t));
        disableUnlessShown();
        return;
    }
    // No participant lists this track yet; applyParticipant takes the media from m_arrived once
    // one does.
    m_arrived.insert(trackSid, ArrivedMedia{video, audio});
    disableUnlessShown();
}

std::optional<double> LiveKitRoom::playedLevelDb() const
{
    // A meter with no reading in the last 1000 ms gives no level.
    if (!m_playbackMeter ||
        QDateTime::currentMSecsSinceEpoch() - m_playbackMeter->updatedMs.load() > 1000)
        return std::nullopt;
    return m_playbackMeter->peakDb.load();
}

std::optional<double> LiveKitRoom::receivedLevelDb(const QString &trackSid) const
{
    // The first participant holding this track with audio gives the level, with the same 1000 ms
    // age limit.
    for (const auto &p : m_remote) {
        const auto it = p.tracks.find(trackSid);
        if (it == p.tracks.end() || !it->audio)
            continue;
        const auto &meter = it->audio->meter();
        if (QDateTime::currentMSecsSinceEpoch() - meter->updatedMs.load() > 1000)
            return std::nullopt;
        return meter->peakDb.load();
    }
    return std::nullopt;
}

QString LiveKitRoom::receivedVideoCodec(const QString &trackSid) const
{
    return m_receivedEncodings.value(trackSid);
}

QStringList LiveKitRoom::announcedCodecs(const QString &trackSid) const
{
    for (const auto &p : m_remote) {
        const auto it = p.tracks.find(trackSid);
        if (it == p.tracks.end())
            continue;
        // The track's main mime type comes first, followed by the mime type of each listed codec.
        QStringList types{QString::fromStdString(it->info.mime_type())};
        for (const auto &codec : it->info.codecs())
            types << QString::fromStdString(codec.mime_type());
        return types;
    }
    return {};
}
