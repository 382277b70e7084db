#pragma once

#include "voice/RoomClient.h"
#include "voice/simulated/SimulatedTracks.h"

#include <QHash>
#include <QPointer>
#include <QSet>

class SimulatedEngine;

// An in-process media room for tests and for trying the voice screens: a
// script adds and removes people, publishes and mutes their tracks, makes
// them speak, drops the connection; the engine's script makes operations
// fail or wait. Video tracks give generated frames; audio tracks only keep
// their volume. Everything happens on the main thread.
class SimulatedRoom : public RoomClient {
    Q_OBJECT
public:
    explicit SimulatedRoom(SimulatedEngine &engine);
    ~SimulatedRoom() override;

    // ---- RoomClient ----
    QCoro::Task<MediaResult<void>> connectToRoom(QString url, QString token) override;
    QCoro::Task<> disconnectFromRoom() override;
    bool isConnected() const override { return m_connected; }
    RoomParticipant localParticipant() const override { return m_local; }
    QList<RoomParticipant> remoteParticipants() const override { return m_remote; }
    QCoro::Task<MediaResult<void>> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<MediaResult<void>> setCameraEnabled(bool enabled, CameraCaptureOptions capture,
                                                    VideoPublishOptions publish) override;
    std::shared_ptr<VideoTrack> createScreenTrack(QString name, ScreenCaptureSource source,
                                                  ScreenCaptureOptions options) override;
    QCoro::Task<MediaResult<LocalPublication>>
    publishVideoTrack(std::shared_ptr<VideoTrack> track, VideoPublishOptions options) override;
    QCoro::Task<> unpublish(LocalPublication publication, bool notify) override;

    // ---- script: other people ----
    // Adds a participant (with an arrival event unless `silently`).
    void addParticipant(std::optional<QString> identity, std::optional<QString> name,
                        bool silently = false);
    void removeParticipant(const QString &identity);
    // Publishes a track of `source` for the participant, present (subscribed)
    // unless `subscribed` is false. Returns the publication's sid.
    QString publish(const QString &identity, TrackSource source, bool muted = false,
                    bool subscribed = true);
    void unpublishTrack(const QString &identity, TrackSource source);
    void setTrackMuted(const QString &identity, TrackSource source, bool muted);
    void setSpeakers(const QStringList &identities);
    // The server closes the room (or the connection is lost, with `error`).
    void drop(std::optional<MediaError> error);

    // ---- what the client did ----
    QString url() const { return m_url; }
    QString token() const { return m_token; }
    bool microphoneEnabled() const { return m_micEnabled; }
    bool microphonePublished() const { return m_micPublished; }
    bool cameraCapturing() const { return m_cameraCapturing; }
    int screenCaptures() const; // published screen tracks
    QList<LocalPublication> unpublished() const { return m_unpublished; }
    std::optional<CameraCaptureOptions> lastCameraCapture() const { return m_lastCapture; }
    std::optional<VideoPublishOptions> lastPublishOptions() const { return m_lastPublish; }
    std::optional<ScreenCaptureOptions> lastScreenCapture() const { return m_lastScreenCapture; }
    int disconnectCount() const { return m_disconnectCount; }

    std::shared_ptr<SimulatedAudioTrack> audioTrack(const QString &identity,
                                                    TrackSource source) const;
    std::shared_ptr<SimulatedVideoTrack> videoTrack(const QString &identity,
                                                    TrackSource source) const;

private:
    RoomParticipant *find(const QString &identity);
    TrackPublication *findPublication(RoomParticipant &participant, TrackSource source);
    QCoro::Task<bool> wait(QString operation); // false when the room went away meanwhile
    void stopCapture();

    SimulatedEngine &m_engine;
    bool m_connected = false;
    QString m_url;
    QString m_token;
    RoomParticipant m_local;
    QList<RoomParticipant> m_remote;
    bool m_micEnabled = false;
    bool m_micPublished = false;
    bool m_cameraCapturing = false;
    QHash<QString, std::shared_ptr<VideoTrack>> m_screenTracks; // by publication sid
    QList<LocalPublication> m_unpublished;
    std::optional<CameraCaptureOptions> m_lastCapture;
    std::optional<VideoPublishOptions> m_lastPublish;
    std::optional<ScreenCaptureOptions> m_lastScreenCapture;
    int m_disconnectCount = 0;
    int m_nextSid = 1;
};
