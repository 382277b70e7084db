#pragma once

#include "voice/CameraDevices.h"
#include "voice/RoomClient.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

// The user's microphone, speaker, camera, video codec and frame rate, kept in
// the user settings ("audioInputId", "audioOutputId", "cameraId",
// "videoCodec", "videoFps") and turned into what the media client needs.
class MediaPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QString audioInputId READ audioInputId WRITE setAudioInputId NOTIFY audioInputIdChanged)
    Q_PROPERTY(
        QString audioOutputId READ audioOutputId WRITE setAudioOutputId NOTIFY audioOutputIdChanged)
    Q_PROPERTY(QString cameraId READ cameraId WRITE setCameraId NOTIFY cameraIdChanged)
    Q_PROPERTY(QString codec READ codec WRITE setCodec NOTIFY codecChanged)
    Q_PROPERTY(int fps READ fps WRITE setFps NOTIFY fpsChanged)

public:
    // Reads the stored values from `settings` (owned). `devices`, `cameras`
    // and `engine` (which says which codecs can be sent; none: all) belong to
    // the caller and outlive the preferences.
    MediaPreferences(std::unique_ptr<QSettings> settings, AudioDeviceManager &devices,
                     CameraDevices &cameras, const MediaEngine *engine = nullptr,
                     QObject *parent = nullptr);
    ~MediaPreferences() override;

    // The program's one instance: the user settings, the default engine's
    // devices and the system cameras.
    static MediaPreferences &shared();

    const QString &audioInputId() const { return m_audioInputId; }
    const QString &audioOutputId() const { return m_audioOutputId; }
    const QString &cameraId() const { return m_cameraId; }
    const QString &codec() const { return m_codec; }
    int fps() const { return m_fps; }

    void setAudioInputId(const QString &id);
    void setAudioOutputId(const QString &id);
    void setCameraId(const QString &id);
    void setCodec(const QString &codec);
    void setFps(int fps);

    // Selects the chosen microphone and speaker in the media client; an empty
    // or unknown id leaves that device as it is.
    void applyAudioDevices();
    // The chosen camera, else the system's default one; absent without any.
    std::optional<CameraDevice> cameraDevice() const;
    VideoCodec videoCodec() const;
    static VideoCodec videoCodec(const QString &codec);
    // Why the media engine cannot send video in `codec` (a codec name as
    // stored), or empty when it can.
    QString codecUnavailableReason(const QString &codec) const;

    AudioDeviceManager &audioDevices() const { return m_devices; }
    CameraDevices &cameras() const { return m_cameras; }

signals:
    void audioInputIdChanged();
    void audioOutputIdChanged();
    void cameraIdChanged();
    void codecChanged();
    void fpsChanged();

private:
    std::unique_ptr<QSettings> m_settings;
    AudioDeviceManager &m_devices;
    CameraDevices &m_cameras;
    const MediaEngine *m_engine = nullptr;
    QString m_audioInputId;
    QString m_audioOutputId;
    QString m_cameraId;
    QString m_codec;
    int m_fps = 30;
};
