#pragma once

// The media-room interface: everything the voice service needs from a
// real-time media room client (LiveKit signalling, WebRTC transport, capture,
// playback), and nothing of how an engine does it.
//
// Threading contract, for every engine behind this interface:
// - Every object here lives on the main thread. Its state (participants,
//   publications, device lists) is read and changed only there.
// - Signals are emitted on the main thread. An engine whose work runs on
//   other threads (GStreamer streaming threads, a signalling socket thread)
//   hands each event over with a queued call, updates its main-thread model
//   first and then emits, so that a handler reading the room sees the state
//   the event describes.
// - Asynchronous operations are QCoro tasks started and resumed on the main
//   thread. They report failures as values (MediaResult), never by throwing.
// - Destroying a room while one of its tasks is suspended completes that task
//   with an error (or leaves it suspended for good); it never resumes a caller
//   into a destroyed room.

#include "core/Result.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// ---- results ----

// A failure of the media client or the system below it; `message` is the
// user-facing text.
struct MediaError {
    QString message;
    friend bool operator==(const MediaError &, const MediaError &) = default;
};

template <class T> using MediaResult = Result<T, MediaError>;

// ---- tracks ----

// The kind of media a publication carries, as the room reports it.
enum class TrackSource { Unknown, Camera, Microphone, ScreenShareVideo, ScreenShareAudio };

enum class VideoCodec { VP8, H264, VP9, AV1 };

// A video track, local or remote, delivered as frames to whoever shows it.
// The newest frame is always available; frameChanged() announces a new one
// (on the main thread). Frames are converted to a 32-bit RGB format by the
// engine (QImage::Format_RGB32, _ARGB32 or _RGBX8888).
class VideoTrack : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Stable while the track exists (the publication's track sid for LiveKit).
    virtual QString sid() const = 0;
    // Null until the first frame arrived.
    virtual QImage currentFrame() const = 0;
    // The size of the video as sent, when known (may differ from the frame).
    virtual QSize dimensions() const { return currentFrame().size(); }

    // How large `viewer` shows the track now, in device pixels; an empty size
    // when it does not show it (hidden, or showing something else). A viewer
    // that is destroyed shows it no more. The engine converts frames to
    // about the largest shown size and receives no more than that (nothing
    // while nobody shows a remote track).
    void setShownSize(const QObject *viewer, QSize size)
    {
        if (!viewer)
            return;
        if (!m_viewers.contains(viewer))
            connect(viewer, &QObject::destroyed, this, [this, viewer] {
                m_viewers.remove(viewer);
                updateShownSize();
            });
        m_viewers.insert(viewer, size.isValid() ? size : QSize(0, 0));
        updateShownSize();
    }
    // The largest shown size of all viewers: invalid until a viewer told it,
    // empty while none shows the track.
    QSize shownSize() const { return m_shownSize; }

signals:
    void frameChanged();
    void shownSizeChanged();

private:
    void updateShownSize()
    {
        QSize largest(0, 0);
        for (const QSize &size : std::as_const(m_viewers))
            if (!size.isEmpty())
                largest = largest.expandedTo(size);
        if (largest == m_shownSize)
            return;
        m_shownSize = largest;
        emit shownSizeChanged();
    }

    QHash<const QObject *, QSize> m_viewers;
    QSize m_shownSize;
};

// Incoming audio of another participant, playing on the chosen output.
class RemoteAudioTrack {
public:
    virtual ~RemoteAudioTrack() = default;
    virtual QString sid() const = 0;
    // 0 silences the track, 1.0 is unchanged loudness; accepts 0…4.
    virtual void setVolume(double volume) = 0;
    virtual double volume() const = 0;
};

// One published track as the room sees it. For video publications
// `videoTrack` is set when the track is present (subscribed for remote
// participants, captured for the local one); for audio publications of remote
// participants `audioTrack` is set once subscribed. The local participant's
// audio publications never carry an audio track.
struct TrackPublication {
    QString sid;
    TrackSource source = TrackSource::Unknown;
    bool isMuted = false;
    std::shared_ptr<VideoTrack> videoTrack;
    std::shared_ptr<RemoteAudioTrack> audioTrack;

    friend bool operator==(const TrackPublication &, const TrackPublication &) = default;
};

// A snapshot of one participant at the moment it was read.
struct RoomParticipant {
    std::optional<QString> identity; // absent when the participant has none
    std::optional<QString> name;
    bool isSpeaking = false;
    QList<TrackPublication> videoPublications;
    QList<TrackPublication> audioPublications;

    friend bool operator==(const RoomParticipant &, const RoomParticipant &) = default;
};

// The handle of a track this client published, kept to withdraw it later.
struct LocalPublication {
    QString sid;
    friend bool operator==(const LocalPublication &, const LocalPublication &) = default;
};

// ---- options ----

struct VideoEncoding {
    int maxBitrate = 0; // bits per second
    int maxFps = 0;
    friend bool operator==(const VideoEncoding &, const VideoEncoding &) = default;
};

// How a video track is published. Simulcast is always off here.
struct VideoPublishOptions {
    std::optional<VideoEncoding> encoding;            // camera
    std::optional<VideoEncoding> screenShareEncoding; // screen share
    bool simulcast = false;
    VideoCodec preferredCodec = VideoCodec::VP8;
    friend bool operator==(const VideoPublishOptions &, const VideoPublishOptions &) = default;
};

struct CameraCaptureOptions {
    // The camera's unique id as the system lists it (QCameraDevice::id(),
    // e.g. "/dev/video0" on Linux); empty means the system default camera.
    QString deviceId;
    QSize dimensions{1280, 720};
    int fps = 30;
    friend bool operator==(const CameraCaptureOptions &, const CameraCaptureOptions &) = default;
};

// A display or a window that can be captured. Listed by the platform's
// capture facility (see ScreenSourceLister); the engine only reads it.
struct ScreenCaptureSource {
    enum class Kind { Display, Window };
    Kind kind = Kind::Display;
    // Display: the display's number; window: the X11 window id.
    quint32 id = 0;
    // Display: its area on the X screen, in device pixels (what to grab).
    QRect geometry;
    // Display: width and height in pixels.
    int width = 0;
    int height = 0;
    // Window: its title and the owning program's name, when known.
    std::optional<QString> title;
    std::optional<QString> applicationName;
    // Set when the desktop portal chose the source (Wayland): the PipeWire
    // remote's file descriptor (owned by the portal session, kept open while
    // any copy of this source exists) and the stream's node id.
    std::shared_ptr<const int> pipeWireFd;
    quint32 pipeWireNode = 0;

    friend bool operator==(const ScreenCaptureSource &, const ScreenCaptureSource &) = default;
};

struct ScreenCaptureOptions {
    QSize dimensions{1920, 1080};
    int fps = 30;
    bool showCursor = true;
    bool appAudio = false; // our own screen share carries no audio
    friend bool operator==(const ScreenCaptureOptions &, const ScreenCaptureOptions &) = default;
};

// ---- audio devices ----

struct AudioDevice {
    QString id; // the engine's device id (PulseAudio source/sink name on Linux)
    QString name;
    friend bool operator==(const AudioDevice &, const AudioDevice &) = default;
};

// The client's microphone and speaker selection; one per engine, shared by
// every room. An empty current id means "follow the system default".
// devicesChanged() announces new lists, a new selection, or the sound server
// going away or coming back.
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Makes the lists current (enumerates devices once it is ready).
    virtual void prepare() = 0;
    virtual QList<AudioDevice> inputDevices() const = 0;
    virtual QList<AudioDevice> outputDevices() const = 0;
    virtual QString currentInputId() const = 0;
    virtual QString currentOutputId() const = 0;
    virtual void setCurrentInput(const QString &id) = 0;
    virtual void setCurrentOutput(const QString &id) = 0;
    // Whether the system's sound server answers (as of the last prepare() or
    // devicesChanged()); managers without one to ask say yes.
    virtual bool isSoundServerRunning() const { return true; }

signals:
    void devicesChanged();
};

// ---- the room ----

// One connection to one media room. Created unconnected; connected once;
// after disconnection (by disconnectFromRoom() or by the server) it is not
// reused.
class RoomClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Joins the room at `url` (a LiveKit ws/wss address) with `token`, using
    // the client's default connection and room options. Completes when joined.
    virtual QCoro::Task<MediaResult<void>> connectToRoom(QString url, QString token) = 0;
    // Leaves the room and stops every local capture. Never fails; completes at
    // once when not connected. Emits disconnected() (without error) if the
    // room was connected.
    virtual QCoro::Task<> disconnectFromRoom() = 0;

    virtual bool isConnected() const = 0;
    virtual RoomParticipant localParticipant() const = 0;
    // In the order the participants joined (callers must not rely on it).
    virtual QList<RoomParticipant> remoteParticipants() const = 0;

    // Publishes the microphone (first call) or unmutes/mutes it.
    virtual QCoro::Task<MediaResult<void>> setMicrophoneEnabled(bool enabled) = 0;
    // Publishes and starts the camera, or stops and unpublishes it.
    virtual QCoro::Task<MediaResult<void>>
    setCameraEnabled(bool enabled, CameraCaptureOptions capture, VideoPublishOptions publish) = 0;

    // A local screen-capture track named `name` ("screen_share"); capture
    // starts on publication. Does not fail (a source that cannot be captured
    // fails the publication).
    virtual std::shared_ptr<VideoTrack> createScreenTrack(QString name, ScreenCaptureSource source,
                                                          ScreenCaptureOptions options) = 0;
    virtual QCoro::Task<MediaResult<LocalPublication>>
    publishVideoTrack(std::shared_ptr<VideoTrack> track, VideoPublishOptions options) = 0;
    // Withdraws a publication and stops its capture; `notify` tells the
    // other participants. Errors are not reported.
    virtual QCoro::Task<> unpublish(LocalPublication publication, bool notify) = 0;

signals:
    void connected();
    void participantConnected(const RoomParticipant &participant);
    void participantDisconnected(const RoomParticipant &participant);
    void trackPublished(const RoomParticipant &participant, const TrackPublication &publication);
    void trackUnpublished(const RoomParticipant &participant, const TrackPublication &publication);
    void trackSubscribed(const RoomParticipant &participant, const TrackPublication &publication);
    void trackUnsubscribed(const RoomParticipant &participant, const TrackPublication &publication);
    // A publication of any participant (local included) was muted or unmuted.
    void trackMuteChanged(const RoomParticipant &participant, const TrackPublication &publication);
    // The participants speaking now (an empty list when nobody is).
    void activeSpeakersChanged(const QList<RoomParticipant> &speakers);
    // The room is gone: left, closed by the server, or lost (then with error).
    void disconnected(const std::optional<MediaError> &error);
};

// The media client as a whole: makes rooms and owns the audio devices.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;
    // A fresh, unconnected room (owned by the caller).
    virtual std::unique_ptr<RoomClient> createRoom() = 0;
    virtual AudioDeviceManager &audioDevices() = 0;
    // Why video cannot be sent in `codec` here (user text), or empty when it
    // can; a room asked for such a codec sends VP8.
    virtual QString videoCodecUnavailableReason(VideoCodec codec) const
    {
        Q_UNUSED(codec);
        return {};
    }
};

Q_DECLARE_METATYPE(RoomParticipant)
Q_DECLARE_METATYPE(TrackPublication)
Q_DECLARE_METATYPE(MediaError)
