/*
 * Keeps the chosen audio input and output, camera, video codec and frame rate. They are read once
 * from QSettings when the object is built and written back on every set. Each setter stores its
 * value whether or not it changed, but emits its change signal only when the value differs. The
 * two audio setters then apply both saved devices to the AudioDeviceManager. The camera choice is
 * checked against the current camera list on each read.
 */
#include "voice/MediaPreferences.h"

#include "voice/MediaEngineFactory.h"

#include <QSettings>

namespace {

const QString kAudioInput = QStringLiteral("audioInputId");
const QString kAudioOutput = QStringLiteral("audioOutputId");
const QString kCamera = QStringLiteral("cameraId");
const QString kCodec = QStringLiteral("videoCodec");
const QString kFps = QStringLiteral("videoFps");

QString readString(const QSettings &settings, const QString &key, const QString &fallback)
{
    const QVariant value = settings.value(key);
    // Only a stored string is accepted; a missing key or any other type gives the fallback.
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

// Only the two offered rates are used; anything else stored (another number,
// text, nothing) means 30. The settings file keeps numbers as text, so text
// holding a whole number counts as that number.
int readFps(const QSettings &settings)
{
    const QVariant value = settings.value(kFps);
    bool ok = false;
    int fps = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        fps = value.toInt(&ok);
        break;
    case QMetaType::QString:
        fps = value.toString().toInt(&ok, 10);
        break;
    default:
        break;
    }
    // A stored "60" gives 60. A stored "45", "abc" or a floating-point value all give 30.
    return ok && (fps == 30 || fps == 60) ? fps : 30;
}

} // namespace

MediaPreferences::MediaPreferences(std::unique_ptr<QSettings> settings, AudioDeviceManager &devices,
                                   CameraDevices &cameras, const MediaEngine *engine,
                                   QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_devices(devices), m_cameras(cameras),
      m_engine(engine)
{
    m_audioInputId = readString(*m_settings, kAudioInput, QString());
    m_audioOutputId = readString(*m_settings, kAudioOutput, QString());
    m_cameraId = readString(*m_settings, kCamera, QString());
    // Defaults to "vp8". Any unknown name also maps to VP8 in videoCodec.
    m_codec = readString(*m_settings, kCodec, QStringLiteral("vp8"));
    m_fps = readFps(*m_settings);
}

MediaPreferences::~MediaPreferences() = default;

MediaPreferences &MediaPreferences::shared()
{
    static MediaPreferences *instance = new MediaPreferences(
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    QStringLiteral("Corvalen"), QStringLiteral("Corvalen")),
        defaultMediaEngine().audioDevices(), defaultCameraDevices(), &defaultMediaEngine());
    return *instance;
}

void MediaPreferences::setAudioInputId(const QString &id)
{
    m_settings->setValue(kAudioInput, id);
    if (m_audioInputId != id) {
        m_audioInputId = id;
        emit audioInputIdChanged();
    }
    // Applied even when the id is unchanged, so choosing the same device again applies it again.
    applyAudioDevices();
}

void MediaPreferences::setAudioOutputId(const QString &id)
{
    m_settings->setValue(kAudioOutput, id);
    if (m_audioOutputId != id) {
        m_audioOutputId = id;
        emit audioOutputIdChanged();
    }
    applyAudioDevices();
}

void MediaPreferences::setCameraId(const QString &id)
{
    m_settings->setValue(kCamera, id);
    if (m_cameraId != id) {
        m_cameraId = id;
        emit cameraIdChanged();
    }
}

void MediaPreferences::setCodec(const QString &codec)
{
    m_settings->setValue(kCodec, codec);
    if (m_codec != codec) {
        m_codec = codec;
        emit codecChanged();
    }
}

// Any integer is stored and kept as it is. Only readFps, on the next construction, limits it to 30
// or 60.
void MediaPreferences::setFps(int fps)
{
    m_settings->setValue(kFps, fps);
    if (m_fps != fps) {
        m_fps = fps;
        emit fpsChanged();
    }
}

void MediaPreferences::applyAudioDevices()
{
    // prepare() is called on every apply, before the device lists are read.
    m_devices.prepare();
    // An empty id leaves the current device as it is. So does an id that is not in the list, such
    // as an unplugged device, which stays saved but is not applied.
    if (!m_audioInputId.isEmpty()) {
        for (const AudioDevice &device : m_devices.inputDevices()) {
            if (device.id == m_audioInputId) {
                m_devices.setCurrentInput(device.id);
                break;
            }
        }
    }
    if (!m_audioOutputId.isEmpty()) {
        for (const AudioDevice &device : m_devices.outputDevices()) {
            if (device.id == m_audioOutputId) {
                m_devices.setCurrentOutput(device.id);
                break;
            }
        }
    }
}

std::optional<CameraDevice> MediaPreferences::cameraDevice() const
{
    // A saved camera that is no longer listed falls back to the default, which may itself be none.
    if (!m_cameraId.isEmpty()) {
        for (const CameraDevice &camera : m_cameras.list())
            if (camera.id == m_cameraId)
                return camera;
    }
    return m_cameras.defaultCamera();
}

VideoCodec MediaPreferences::videoCodec() const
{
    return videoCodec(m_codec);
}

// Exact lowercase match only, so "H264" falls through to VP8.
VideoCodec MediaPreferences::videoCodec(const QString &codec)
{
    if (codec == QLatin1String("h264"))
        return VideoCodec::H264;
    if (codec == QLatin1String("vp9"))
        return VideoCodec::VP9;
    if (codec == QLatin1String("av1"))
        return VideoCodec::AV1;
    return VideoCodec::VP8;
}

QString MediaPreferences::codecUnavailableReason(const QString &codec) const
{
    // Without an engine the reason is an empty string.
    return m_engine ? m_engine->videoCodecUnavailableReason(videoCodec(codec)) : QString();
}
