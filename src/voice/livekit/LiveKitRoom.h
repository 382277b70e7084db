#pragma once

#include "voice/RoomClient.h"
#include "voice/livekit/Completion.h"
#include "voice/livekit/DeviceAudio.h"
#include "voice/livekit/EncodedClip.h"
#include "voice/livekit/GstRemoteAudio.h"
#include "voice/livekit/GstVideoTrack.h"
#include "voice/livekit/IceServers.h"
#include "voice/livekit/livekit_signal.pb.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <gst/gst.h>

#include <atomic>
#include <memory>

class SignalClient;
class TurnTlsTunnel;
class WebRtcPeer;

// Where the engine takes and puts its media.
struct MediaIO {
    // Test sources and sinks: a sine tone for the microphone, a moving test
    // pattern for camera and screen, audio played into a clocked fake sink.
    bool testMedia = false;
    double testToneHz = 440.0;
    // With test media: the camera sends this VP8 clip (an IVF file) in a
    // loop instead of encoding a test pattern; its preview stays empty.
    QString testVideoClip;
    QString audioInputId;  // PulseAudio source; empty: the default
    QString audioOutputId; // PulseAudio sink; empty: the default
    // When set, its current devices replace the two ids above, read when the
    // playback and the microphone start: a voice service selects the user's
    // devices after it has created the room.
    QPointer<AudioDeviceManager> devices;
    // How long the publisher connection may take to come up after its first
    // answer before the room counts as failed.
    int mediaConnectTimeoutMs = 15000;
    // How often the level of each received audio track is measured.
    int levelIntervalMs = 50;
    // A PEM file of certificates trusted for TURN over TLS besides the
    // system's (the tests' own TURN server).
    QString turnTlsAuthoritiesFile;
};

// A room of a LiveKit server, spoken to directly: LiveKit's signalling over a
// WebSocket (SignalClient) and two GStreamer webrtcbin peer connections, the
// publisher (we offer) and the subscriber (the server offers).
// Its parts: LiveKitRoom.cpp the signalling session (join, loss, rejoin,
// leave), LiveKitRoomParticipants.cpp the room's participants and tracks,
// LiveKitRoomPublisher.cpp publishing and its negotiation,
// LiveKitRoomCapture.cpp the capture branches that feed the publisher,
// LiveKitRoomSubscriber.cpp playback and the decoding branch of each
// received track.
class LiveKitRoom : public RoomClient {
    Q_OBJECT
public:
    explicit LiveKitRoom(MediaIO io = {}, QObject *parent = nullptr);

    // The PulseAudio source and sink the microphone and the playback use
    // when they start; empty: the default.
    QString audioInputId() const;
    QString audioOutputId() const;
    ~LiveKitRoom() override;

    QCoro::Task<MediaResult<void>> connectToRoom(QString url, QString token) override;
    QCoro::Task<> disconnectFromRoom() override;
    bool isConnected() const override { return m_connected; }
    RoomParticipant localParticipant() const override;
    QList<RoomParticipant> remoteParticipants() const override;

    QCoro::Task<MediaResult<void>> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<MediaResult<void>> setCameraEnabled(bool enabled, CameraCaptureOptions capture,
                                                    VideoPublishOptions publish) override;
    std::shared_ptr<VideoTrack> createScreenTrack(QString name, ScreenCaptureSource source,
                                                  ScreenCaptureOptions options) override;
    QCoro::Task<MediaResult<LocalPublication>>
    publishVideoTrack(std::shared_ptr<VideoTrack> track, VideoPublishOptions options) override;
    QCoro::Task<> unpublish(LocalPublication publication, bool notify) override;

    // The loudest recent level (dBFS, −∞…0) of a remote audio track as it
    // leaves its volume stage, or absent when the track is not playing.
    std::optional<double> receivedLevelDb(const QString &trackSid) const;
    // With test media: the loudest level (dBFS) of the last buffer the
    // playback sink rendered, or absent when nothing played of late.
    std::optional<double> playedLevelDb() const;
    // Whether any local capture is running (none after leaving).
    bool isCapturing() const;
    QString localSid() const { return m_localSid; }
    // Whether the publisher connection (ICE and DTLS) is up: media can flow.
    bool isPublisherConnected() const;
    // Frames the camera's encoder has made so far (for figures).
    quint64 cameraFramesEncoded() const;
    // The RTP encoding name ("VP8", "H264", "VP9") a remote video track
    // arrives in, once its media came; empty before.
    QString receivedVideoCodec(const QString &trackSid) const;
    // The MIME types the server gives for a remote track: its mime_type,
    // then those of its codec list.
    QStringList announcedCodecs(const QString &trackSid) const;
    // Elements in the subscriber connection's pipeline (its playback and a
    // decoding branch per received track), for tests.
    int receivingElementCount() const;

private:
    // The elements that take one received track from the subscriber
    // connection's pad; holds a reference to each.
    struct ReceivingBranch {
        GstPad *source = nullptr;   // webrtcbin's
        GstPad *mixerPad = nullptr; // audio only
        QList<GstElement *> elements;
        ReceivingBranch() = default;
        ReceivingBranch(const ReceivingBranch &) = delete;
        ReceivingBranch &operator=(const ReceivingBranch &) = delete;
        ~ReceivingBranch();
    };
    struct RemoteTrack {
        livekit::TrackInfo info;
        std::shared_ptr<GstVideoTrack> video;
        std::shared_ptr<GstRemoteAudio> audio;
    };
    struct RemoteParticipant {
        livekit::ParticipantInfo info;
        QList<QString> trackOrder;
        QHash<QString, RemoteTrack> tracks;
        bool speaking = false;
    };
    // Media that arrived before the participant update naming its track.
    struct ArrivedMedia {
        std::shared_ptr<GstVideoTrack> video;
        std::shared_ptr<GstRemoteAudio> audio;
    };
    // One track this client publishes, with the GStreamer elements feeding it.
    struct LocalTrack {
        QString sid;
        QString handle; // the sid the caller was given first (kept across rejoins)
        QString cid;
        livekit::TrackSource source = livekit::UNKNOWN;
        VideoCodec codec = VideoCodec::VP8; // video only: what is sent
        bool muted = false;
        std::shared_ptr<GstVideoTrack> preview;              // video only
        QList<GstElement *> elements;                        // source first
        GstElement *valve = nullptr;                         // audio only
        GstElement *volume = nullptr;                        // audio only: mutes at the source
        std::shared_ptr<std::atomic<quint64>> encodedFrames; // video only
        GstPad *webrtcPad = nullptr;
        GstObject *transceiver = nullptr; // the media section's GstWebRTCRTPTransceiver
        // Done once the stream's caps reached webrtcbin: only then can it
        // describe the track in an offer.
        std::shared_ptr<Completion<bool>> flowing;
        // The microphone's own pipeline (real devices only).
        std::unique_ptr<DeviceAudio> device;
    };
    struct PendingScreen {
        ScreenCaptureSource source;
        ScreenCaptureOptions options;
        QString name;
    };
    struct CameraSetup {
        CameraCaptureOptions capture;
        VideoPublishOptions publish;
    };
    struct ScreenSetup {
        PendingScreen pending;
        std::shared_ptr<GstVideoTrack> preview;
        VideoPublishOptions publish;
        QString handle;
    };
    // What this client published, to publish again after a rejoin.
    struct RejoinState {
        std::optional<bool> microphone; // muted?
        std::optional<CameraSetup> camera;
        std::optional<ScreenSetup> screen;
    };

    void onJoined(const livekit::JoinResponse &join);
    void onParticipantsUpdated(const livekit::ParticipantUpdate &update);
    void onSpeakersChanged(const livekit::SpeakersChanged &speakers);
    void onSignalClosed(const QString &error);
    void attachRemoteMedia(const QString &mid, const QString &encoding,
                           std::shared_ptr<GstVideoTrack> video,
                           std::shared_ptr<GstRemoteAudio> audio,
                           std::shared_ptr<ReceivingBranch> branch);
    // Stops a received track's branch and takes it out of the pipeline;
    // whatever still arrives for it is dropped at the connection's pad.
    void releaseBranch(const QString &trackSid);
    void forgetRemoteTrack(const QString &trackSid);
    void scheduleTrackSettings(const QString &trackSid);
    void sendDueTrackSettings();
    void sendTrackSettings(const QString &trackSid, const VideoTrack &video);
    void linkRemotePad(GstPad *pad); // streaming thread
    void buildPlayback();
    // The device end of the speaker or microphone: a pipeline of its own that
    // follows the chosen device and the sound server, met through an inter
    // channel whose room end this returns (null when missing).
    GstElement *deviceEnd(std::unique_ptr<DeviceAudio> &slot, DeviceAudio::Direction direction);
    void teardown();
    void dropSession();
    void openSignal();
    bool resume();
    bool rejoin();
    void onMediaFailed();
    IceServerConfig tunnelTurnTls(IceServerConfig config);
    RejoinState rememberLocalTracks() const;
    QCoro::Task<> restoreLocalTracks(RejoinState state);
    void endWithError(const QString &error);
    void applyParticipant(const livekit::ParticipantInfo &info);

    RoomParticipant snapshot(const RemoteParticipant &p) const;
    TrackPublication publication(const RemoteTrack &t) const;
    TrackPublication localPublication(const LocalTrack &t) const;

    QCoro::Task<MediaResult<QString>> publishTrack(LocalTrack &track,
                                                   livekit::AddTrackRequest request);
    QCoro::Task<MediaResult<void>> negotiatePublisher();
    QCoro::Task<MediaResult<void>> publishMicrophone(bool muted);
    void applyMicrophoneMute(bool muted);
    void onServerMuted(const QString &trackSid, bool muted);
    void onServerUnpublished(const QString &trackSid);
    std::unique_ptr<LocalTrack> *localSlot(const QString &trackSid);
    MediaResult<void> buildMicrophone(LocalTrack &track);
    MediaResult<void> buildVideo(LocalTrack &track, GstElement *source, QSize size, int fps,
                                 int bitrate);
    MediaResult<void> buildClipVideo(LocalTrack &track);
    // Links a built video branch's payloader to the publisher and starts it;
    // the branch's elements go with the track, and are stopped if it fails.
    MediaResult<void> sendVideoBranch(LocalTrack &track, GstElement *payloader,
                                      QList<GstElement *> elements, bool linked);
    void startBranch(LocalTrack &track);
    void watchStreamCaps(LocalTrack &track);
    void stopLocalTrack(LocalTrack &track);
    static void releaseHandles(LocalTrack &track);
    QCoro::Task<MediaResult<void>> withdrawLocalTrack(std::unique_ptr<LocalTrack> &track);
    GstElement *makeScreenSource(const ScreenCaptureSource &source, const ScreenCaptureOptions &o);

    // How long a shown size must hold before the server is told.
    static constexpr int kTrackSettingsDelayMs = 150;
    // A token that expires within this margin is not used for a rejoin.
    static constexpr int kRejoinTokenMarginSeconds = 10;

    MediaIO m_io;
    QUrl m_url;
    QString m_token;
    bool m_rejoining = false;
    bool m_resuming = false;
    bool m_mediaWasUp = false; // the publisher connection was up in this session
    int m_rejoinAttempt = 0;
    QString m_lostError;
    RejoinState m_rejoinState;
    CameraSetup m_cameraOptions;
    ScreenSetup m_screenOptions;
    quint64 m_session = 0;
    bool m_used = false;
    bool m_connected = false;
    bool m_loopbackIce = false;
    SignalClient *m_signal = nullptr;
    WebRtcPeer *m_publisher = nullptr;
    WebRtcPeer *m_subscriber = nullptr;
    QList<TurnTlsTunnel *> m_tunnels; // of this session
    GstElement *m_mixer = nullptr;
    // The speaker's own pipeline (real devices only).
    std::unique_ptr<DeviceAudio> m_speaker;
    std::shared_ptr<const EncodedClip> m_clip; // m_io.testVideoClip, once read
    std::shared_ptr<GstRemoteAudio::Meter> m_playbackMeter;

    QString m_localSid;
    QString m_localIdentity;
    QString m_localName;
    bool m_localSpeaking = false;
    std::unique_ptr<LocalTrack> m_mic;
    std::unique_ptr<LocalTrack> m_camera;
    std::unique_ptr<LocalTrack> m_screen;
    QHash<VideoTrack *, PendingScreen> m_pendingScreens;

    QList<QString> m_order; // remote participant sids in join order
    QHash<QString, RemoteParticipant> m_remote;
    QHash<QString, ArrivedMedia> m_arrived;                      // by track sid
    QHash<QString, QString> m_receivedEncodings;                 // by track sid
    QHash<QString, std::shared_ptr<ReceivingBranch>> m_branches; // by track sid
    // What each received video track was last asked for (an empty size:
    // disabled), and the tracks whose shown size changed since.
    QHash<QString, QSize> m_sentTrackSettings;
    QSet<QString> m_trackSettingsDue;
    QTimer *m_trackSettingsTimer = nullptr;

    std::shared_ptr<Completion<QString>> m_joinWait;
    QHash<QString, std::shared_ptr<Completion<MediaResult<livekit::TrackInfo>>>> m_addTrackWaits;
    std::shared_ptr<Completion<MediaResult<void>>> m_answerWait;
    quint32 m_offerId = 0;
    bool m_negotiating = false;
    bool m_mediaTimerArmed = false;
    int m_publisherState = 0;
    int m_trackCounter = 0;
};
