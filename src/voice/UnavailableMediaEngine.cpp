/*
 * Provides a media engine whose rooms and devices do nothing. The engine owns one NoAudioDevices
 * for its whole life and builds a new UnavailableRoom for each createRoom call. Every room
 * operation with a result fails with unavailableText, so callers can show that one message.
 * Operations without a result finish at once, and a room is never connected and has no
 * participants.
 */
#include "voice/UnavailableMediaEngine.h"

namespace {

// Every list and id is empty, setters and prepare discard their input, and devicesChanged is never
// emitted; isSoundServerRunning keeps whatever AudioDeviceManager answers.
class NoAudioDevices : public AudioDeviceManager {
public:
    void prepare() override {}
    QList<AudioDevice> inputDevices() const override { return {}; }
    QList<AudioDevice> outputDevices() const override { return {}; }
    QString currentInputId() const override { return {}; }
    QString currentOutputId() const override { return {}; }
    void setCurrentInput(const QString &) override {}
    void setCurrentOutput(const QString &) override {}
};

class UnavailableRoom : public RoomClient {
public:
    QCoro::Task<MediaResult<void>> connectToRoom(QString, QString) override
    {
        co_return MediaError{UnavailableMediaEngine::unavailableText()};
    }
    QCoro::Task<> disconnectFromRoom() override { co_return; }
    bool isConnected() const override { return false; }
    RoomParticipant localParticipant() const override { return {}; }
    QList<RoomParticipant> remoteParticipants() const override { return {}; }
    QCoro::Task<MediaResult<void>> setMicrophoneEnabled(bool) override
    {
        co_return MediaError{UnavailableMediaEngine::unavailableText()};
    }
    QCoro::Task<MediaResult<void>> setCameraEnabled(bool, CameraCaptureOptions,
                                                    VideoPublishOptions) override
    {
        co_return MediaError{UnavailableMediaEngine::unavailableText()};
    }
    std::shared_ptr<VideoTrack> createScreenTrack(QString, ScreenCaptureSource,
                                                  ScreenCaptureOptions) override
    {
        // The null track goes no further, because publishVideoTrack below ignores its track and
        // fails.
        return nullptr;
    }
    QCoro::Task<MediaResult<LocalPublication>> publishVideoTrack(std::shared_ptr<VideoTrack>,
                                                                 VideoPublishOptions) override
    {
        co_return MediaError{UnavailableMediaEngine::unavailableText()};
    }
    QCoro::Task<> unpublish(LocalPublication, bool) override { co_return; }
};

} // namespace

UnavailableMediaEngine::UnavailableMediaEngine() : m_devices(std::make_unique<NoAudioDevices>()) {}
UnavailableMediaEngine::~UnavailableMediaEngine() = default;

std::unique_ptr<RoomClient> UnavailableMediaEngine::createRoom()
{
    return std::make_unique<UnavailableRoom>();
}

AudioDeviceManager &UnavailableMediaEngine::audioDevices()
{
    // The reference stays valid as long as the engine, which owns the manager.
    return *m_devices;
}

QString UnavailableMediaEngine::unavailableText()
{
    return QStringLiteral("Voice is not available in this build.");
}
