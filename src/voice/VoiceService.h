#pragma once

#include "core/APIError.h"
#include "voice/RoomClient.h"
#include "voice/VoiceTypes.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class APIClient;
class Latch;
class MediaPreferences;
class ScreenSourceLister;

// How a join ended. A join that a later join or a leave overtook ends
// `Superseded`: it has withdrawn everything it set up and reports nothing.
struct VoiceJoinOutcome {
    enum class Status { Joined, Failed, Superseded };
    Status status = Status::Joined;
    APIError error; // when Failed

    bool joined() const { return status == Status::Joined; }
    bool failed() const { return status == Status::Failed; }
};

// What the voice service uses besides the API client; tests replace them.
struct VoiceServiceServices {
    MediaEngine *engine = nullptr;           // absent: the program's engine
    MediaPreferences *preferences = nullptr; // absent: MediaPreferences::shared()
    ScreenSourceLister *screens = nullptr;   // absent: the desktop's own lister
    // Plays the arrival (true) or departure (false) chime; absent: VoiceChime.
    std::function<void(bool arrived)> chime;
    // The pause after asking for screen-recording permission.
    std::chrono::milliseconds permissionPause{400};
};

// The program's part in the media room of a voice channel: joins with the
// credentials the server issues, publishes the microphone and on request the
// camera and a screen, keeps the people of the room with their tracks, and
// applies per-person volume and mute to their audio. Main thread only.
class VoiceService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool isCameraOn READ isCameraOn NOTIFY isCameraOnChanged)
    Q_PROPERTY(bool isScreenSharing READ isScreenSharing NOTIFY isScreenSharingChanged)
    Q_PROPERTY(QList<VoicePerson> people READ people NOTIFY peopleChanged)
    Q_PROPERTY(
        QList<ScreenSourceOption> screenSources READ screenSources NOTIFY screenSourcesChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(VolumeMap micVolumes READ micVolumes NOTIFY micVolumesChanged)
    Q_PROPERTY(VolumeMap screenVolumes READ screenVolumes NOTIFY screenVolumesChanged)
    Q_PROPERTY(MuteMap micMuted READ micMuted NOTIFY micMutedChanged)
    Q_PROPERTY(MuteMap screenMuted READ screenMuted NOTIFY screenMutedChanged)
    Q_PROPERTY(double masterVolume READ masterVolume NOTIFY masterVolumeChanged)

public:
    static QString noSoundServerText();
    static QString listenOnlyText();
    static QString noMicrophoneText();
    static QString soundServerLostText();
    static QString microphoneGoneText();
    static QString speakerGoneText();
    static QString devicesGoneText();
    static QString cameraDisabledText();
    static QString cameraDeniedText();
    static QString noCameraText();
    static QString screenPermissionText();
    static QString noScreenSourcesText();
    // Why the media server address a join answer gave is not used, or
    // nothing: it must be wss://, unless the chat server is on loopback.
    static std::optional<QString> mediaServerRefusal(const QString &mediaUrl,
                                                     const std::optional<QUrl> &chatServer);

    explicit VoiceService(APIClient &api, VoiceServiceServices services = {},
                          QObject *parent = nullptr);
    // Leaves the room and stops every capture.
    ~VoiceService() override;

    bool isConnected() const { return m_isConnected; }
    bool isMuted() const { return m_isMuted; }
    bool isCameraOn() const { return m_isCameraOn; }
    bool isScreenSharing() const { return m_isScreenSharing; }
    const QList<VoicePerson> &people() const { return m_people; }
    const QList<ScreenSourceOption> &screenSources() const { return m_screenSources; }
    const std::optional<QString> &error() const { return m_error; }
    const VolumeMap &micVolumes() const { return m_micVolumes; }
    const VolumeMap &screenVolumes() const { return m_screenVolumes; }
    const MuteMap &micMuted() const { return m_micMuted; }
    const MuteMap &screenMuted() const { return m_screenMuted; }
    double masterVolume() const { return m_masterVolume; }
    const std::optional<LocalPublication> &screenPublication() const { return m_screenPublication; }
    // The current room, from the start of a join until leave or disconnection.
    RoomClient *room() const { return m_room.get(); }

    // Leaves any current room, then joins the channel's room.
    QCoro::Task<VoiceJoinOutcome> join(QString channelId);
    QCoro::Task<> leave();
    QCoro::Task<> toggleMic();
    QCoro::Task<> toggleCamera();

    bool hasAudio(const QString &identity, VoiceAudioSource source) const;
    bool isMuted(const QString &identity, VoiceAudioSource source) const;
    void toggleMute(const QString &identity, VoiceAudioSource source);
    double volume(const QString &identity, VoiceAudioSource source) const;
    void setVolume(double volume, const QString &identity, VoiceAudioSource source);
    void setMasterVolume(double volume);

    QCoro::Task<> loadScreenSources();
    QCoro::Task<> startScreenShare(ScreenSourceOption option);
    QCoro::Task<> stopScreenShare();

    // The playback volume a person's track of `source` gets now (0…4).
    double playbackVolume(const QString &identity, VoiceAudioSource source) const;

signals:
    void isConnectedChanged();
    void isMutedChanged();
    void isCameraOnChanged();
    void isScreenSharingChanged();
    void peopleChanged();
    void screenSourcesChanged();
    void errorChanged();
    void micVolumesChanged();
    void screenVolumesChanged();
    void micMutedChanged();
    void screenMutedChanged();
    void masterVolumeChanged();

private:
    enum class RoomEvent { Rebuild, Arrived, Departed };

    QCoro::Task<> leaveRoom();
    // Tells the server we are not in the channel's room (absent: nothing to tell).
    QCoro::Task<> withdrawOccupancy(std::optional<QString> channelId);
    // A failed join has left the old room too: withdraws what the server counts.
    QCoro::Task<VoiceJoinOutcome> failJoin(VoiceJoinOutcome outcome);
    // Follows the sound server and its devices: a chosen device that went
    // away leaves the default in use, with a notice while in a room.
    void onDevicesChanged();
    void attach(RoomClient *room, quint64 serial);
    void onRoomEvent(quint64 serial, RoomEvent event, const RoomParticipant &participant);
    void onSpeakers(quint64 serial, const QList<RoomParticipant> &speakers);
    void onDisconnected(quint64 serial, const std::optional<MediaError> &error);
    QCoro::Task<> stopShare();

    void rebuildPeople();
    VoicePerson buildPerson(const RoomParticipant &participant, bool isLocal) const;
    void applyVolume(const VoicePerson &person, VoiceAudioSource source) const;
    void playChime(bool arrived);

    void setConnected(bool value);
    void setMuted(bool value);
    void setCameraOn(bool value);
    void setScreenSharing(bool value);
    void setPeople(QList<VoicePerson> people);
    void setScreenSources(QList<ScreenSourceOption> sources);
    void setError(std::optional<QString> error);
    void resetSession();

    APIClient &m_api;
    VoiceServiceServices m_services;
    std::unique_ptr<ScreenSourceLister> m_ownScreens;
    MediaEngine *m_engine = nullptr;
    MediaPreferences *m_preferences = nullptr;
    ScreenSourceLister *m_screens = nullptr;

    bool m_isConnected = false;
    bool m_isMuted = false;
    bool m_isCameraOn = false;
    bool m_isScreenSharing = false;
    QList<VoicePerson> m_people;
    QList<ScreenSourceOption> m_screenSources;
    std::optional<QString> m_error;
    VolumeMap m_micVolumes;
    VolumeMap m_screenVolumes;
    MuteMap m_micMuted;
    MuteMap m_screenMuted;
    double m_masterVolume = 1.0;
    std::optional<LocalPublication> m_screenPublication;
    std::unique_ptr<RoomClient> m_room;

    // Every join and leave takes a new generation: work of an older one stops
    // at its next step. Every room gets a serial: events of a room that is no
    // longer the current one are dropped. Every screen-share start and stop
    // takes a share serial the same way.
    quint64 m_generation = 0;
    quint64 m_roomSerial = 0;
    quint64 m_shareSerial = 0;
    // The microphone state the newest toggle asked for, while one is in flight.
    std::optional<bool> m_micTarget;
    bool m_followingDevices = false;
    // Who was already in the room when we joined: no arrival chime for them.
    QSet<QString> m_presentAtJoin;
    // The channel the server counts us in, and the one the newest join asks
    // for (absent after a leave or a failure).
    std::optional<QString> m_occupied;
    std::optional<QString> m_wantedChannel;
    // The newest withdrawal while it is on its way.
    std::weak_ptr<Latch> m_withdrawal;
};
