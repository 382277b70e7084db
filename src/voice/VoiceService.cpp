#include "voice/VoiceService.h"

#include "core/APIClient.h"
#include "core/Decode.h"
#include "core/Latch.h"
#include "voice/MediaEngineFactory.h"
#include "voice/MediaPreferences.h"
#include "voice/ScreenSources.h"
#include "voice/VoiceChime.h"

#include <QHostAddress>
#include <QPointer>
#include <QUrl>
#include <qcorotimer.h>

#include <algorithm>

namespace {

constexpr int kCameraBitrate = 2'500'000;
constexpr int kScreenBitrate = 5'000'000;

template <class T> bool assign(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

VoiceJoinOutcome superseded()
{
    return {VoiceJoinOutcome::Status::Superseded, {}};
}

VoiceJoinOutcome failed(APIError error)
{
    return {VoiceJoinOutcome::Status::Failed, std::move(error)};
}

VoiceJoinOutcome mediaFailure(const MediaError &error)
{
    return failed(APIError::client(0, error.message));
}

QString voicePath(const QString &channelId, const char *operation)
{
    return QStringLiteral("/api/v1/channels/%1/%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(channelId)), QLatin1String(operation));
}

QCoro::Task<VoiceJoinOutcome> asIs(VoiceJoinOutcome outcome)
{
    co_return outcome;
}

// The room's disconnect runs to its end even when nobody waits for it; the
// frame owns the room and releases it afterwards.
QCoro::Task<> disconnectAndRelease(std::unique_ptr<RoomClient> room)
{
    co_await room->disconnectFromRoom();
}

} // namespace

VoiceService::VoiceService(APIClient &api, VoiceServiceServices services, QObject *parent)
    : QObject(parent), m_api(api), m_services(std::move(services))
{
    m_engine = m_services.engine ? m_services.engine : &defaultMediaEngine();
    m_preferences = m_services.preferences ? m_services.preferences : &MediaPreferences::shared();
    if (m_services.screens) {
        m_screens = m_services.screens;
    } else {
        m_ownScreens = createSystemScreenSourceLister();
        m_screens = m_ownScreens.get();
    }
    connect(&m_engine->audioDevices(), &AudioDeviceManager::devicesChanged, this,
            &VoiceService::onDevicesChanged);
}

VoiceService::~VoiceService()
{
    // Leaving stops capture; the room finishes disconnecting on its own and
    // never calls back into this object.
    ++m_generation;
    if (m_room) {
        m_room->disconnect(this);
        disconnectAndRelease(std::move(m_room));
    }
}

// ---- joining and leaving ----

std::optional<QString> VoiceService::mediaServerRefusal(const QString &mediaUrl,
                                                        const std::optional<QUrl> &chatServer)
{
    // The room token and the user's voice go there: over TLS, except for a
    // chat server on this machine (the local demo, tests).
    const QUrl media(mediaUrl, QUrl::StrictMode);
    const auto onLoopback = [](const QString &host) {
        return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
               QHostAddress(host).isLoopback();
    };
    if (media.isValid() && !media.host().isEmpty()) {
        if (media.scheme() == QLatin1String("wss"))
            return std::nullopt;
        if (media.scheme() == QLatin1String("ws") && chatServer && onLoopback(chatServer->host()))
            return std::nullopt;
    }
    return QStringLiteral("The voice server's address must begin with wss:// (the server gave "
                          "\"%1\").")
        .arg(mediaUrl.left(200));
}

QCoro::Task<VoiceJoinOutcome> VoiceService::join(QString channelId)
{
    QPointer<VoiceService> self(this);
    // Taken before leaving, so that a later join or leave overtakes this one.
    const quint64 generation = ++m_generation;
    co_await leaveRoom();
    if (!self || generation != m_generation)
        co_return superseded();

    // Without a sound server there is nothing to hear or say: ask for no
    // room at all, so that nobody sees this user in one.
    m_preferences->applyAudioDevices();
    if (!m_engine->audioDevices().isSoundServerRunning())
        co_return co_await failJoin(failed(APIError::client(0, noSoundServerText())));
    m_wantedChannel = channelId;
    // A withdrawal still on its way must reach the server before this join.
    if (const std::shared_ptr<Latch> withdrawal = m_withdrawal.lock()) {
        co_await withdrawal->wait();
        if (!self || generation != m_generation)
            co_return superseded();
    }

    const auto payload = co_await m_api.send(QStringLiteral("POST"),
                                             voicePath(channelId, "join-voice"), std::nullopt);
    if (!self)
        co_return superseded();
    if (generation != m_generation) {
        // The server counts us in this room now; a leave or a join elsewhere
        // came first and did not know.
        if (payload && m_wantedChannel != channelId)
            co_await withdrawOccupancy(channelId);
        co_return superseded();
    }
    if (payload)
        m_occupied = channelId;
    // The old room is left by now: every failure also withdraws whatever
    // occupancy the server still counts.
    // (Only a failure reaches the service: a superseded join may have
    // outlived it.)
    const auto fail = [this](VoiceJoinOutcome outcome) {
        return outcome.failed() ? failJoin(std::move(outcome)) : asIs(std::move(outcome));
    };
    if (!payload)
        co_return co_await fail(failed(payload.error()));
    auto answer = decodeJson<JoinVoiceResponse>(payload.value());
    if (!answer)
        co_return co_await fail(failed(APIError::decoding(answer.error())));
    if (const auto refusal = mediaServerRefusal(answer->livekitUrl, m_api.baseURL()))
        co_return co_await fail(failed(APIError::client(0, *refusal)));

    m_room = m_engine->createRoom();
    RoomClient *room = m_room.get();
    const quint64 serial = ++m_roomSerial;
    attach(room, serial);

    // After each step: a newer join or a leave has already disconnected and
    // dropped this room; a room that dropped by itself failed the join.
    const auto stillCurrent = [&]() -> std::optional<VoiceJoinOutcome> {
        if (!self || generation != m_generation)
            return superseded();
        if (serial != m_roomSerial)
            return failed(APIError::client(0, m_error.value_or(QStringLiteral("Disconnected"))));
        return std::nullopt;
    };

    const auto connected = co_await room->connectToRoom(answer->livekitUrl, answer->token);
    if (auto outcome = stillCurrent())
        co_return co_await fail(*outcome);
    if (!connected) {
        co_await leaveRoom();
        if (!self || generation != m_generation)
            co_return superseded();
        co_return co_await fail(mediaFailure(connected.error()));
    }
    m_presentAtJoin.clear();
    for (const RoomParticipant &participant : room->remoteParticipants())
        if (participant.identity)
            m_presentAtJoin.insert(*participant.identity);

    // Without a microphone the user still hears the room.
    const bool listenOnly = m_engine->audioDevices().inputDevices().isEmpty();
    if (!listenOnly) {
        const auto mic = co_await room->setMicrophoneEnabled(true);
        if (auto outcome = stillCurrent())
            co_return co_await fail(*outcome);
        if (!mic) {
            // Never leave the user in a room the panel says they are not in.
            co_await leaveRoom();
            if (!self || generation != m_generation)
                co_return superseded();
            co_return co_await fail(mediaFailure(mic.error()));
        }
    }

    setMuted(listenOnly);
    setConnected(true);
    // A successful join ends an earlier failure's message.
    setError(listenOnly ? std::optional(listenOnlyText()) : std::nullopt);
    rebuildPeople();
    co_return VoiceJoinOutcome{};
}

QCoro::Task<> VoiceService::leave()
{
    ++m_generation;
    m_wantedChannel.reset();
    co_await leaveRoom();
    co_await withdrawOccupancy(m_occupied);
}

QCoro::Task<VoiceJoinOutcome> VoiceService::failJoin(VoiceJoinOutcome outcome)
{
    m_wantedChannel.reset();
    co_await withdrawOccupancy(m_occupied);
    co_return outcome;
}

QCoro::Task<> VoiceService::withdrawOccupancy(std::optional<QString> channelId)
{
    // Errors are not reported: the server also clears it when the realtime
    // connection closes.
    if (!channelId)
        co_return;
    if (m_occupied == channelId)
        m_occupied.reset();
    auto done = std::make_shared<Latch>();
    m_withdrawal = done;
    co_await m_api.send(QStringLiteral("POST"), voicePath(*channelId, "leave-voice"), std::nullopt);
    done->open();
}

QCoro::Task<> VoiceService::leaveRoom()
{
    // The state is reset at once and the room taken out before its
    // disconnect is awaited, so that nothing of it reaches a later join.
    std::unique_ptr<RoomClient> room = std::move(m_room);
    ++m_roomSerial;
    ++m_shareSerial;
    m_micTarget.reset();
    if (room)
        room->disconnect(this);
    resetSession();
    if (room)
        co_await room->disconnectFromRoom();
}

void VoiceService::resetSession()
{
    setConnected(false);
    setCameraOn(false);
    setScreenSharing(false);
    setMuted(false);
    setPeople({});
    setScreenSources({});
    m_screenPublication.reset();
}

// ---- audio devices ----

void VoiceService::onDevicesChanged()
{
    // Selecting devices below announces a change again: one pass is enough.
    if (m_followingDevices)
        return;
    m_followingDevices = true;
    AudioDeviceManager &devices = m_engine->audioDevices();
    const bool running = devices.isSoundServerRunning();
    std::optional<QString> notice;
    if (running) {
        // A chosen device that came back is used again; one that went away
        // leaves the room on the system's default.
        m_preferences->applyAudioDevices();
        const auto listed = [](const QList<AudioDevice> &list, const QString &id) {
            return std::any_of(list.cbegin(), list.cend(),
                               [&](const AudioDevice &d) { return d.id == id; });
        };
        if (!devices.currentInputId().isEmpty() &&
            !listed(devices.inputDevices(), devices.currentInputId())) {
            devices.setCurrentInput(QString());
            notice = microphoneGoneText();
        }
        if (!devices.currentOutputId().isEmpty() &&
            !listed(devices.outputDevices(), devices.currentOutputId())) {
            devices.setCurrentOutput(QString());
            notice = notice ? devicesGoneText() : speakerGoneText();
        }
    }
    m_followingDevices = false;
    if (!m_isConnected)
        return;
    if (!running)
        setError(soundServerLostText());
    else if (notice)
        setError(notice);
    else if (m_error == soundServerLostText())
        setError(std::nullopt); // it is back, and the room plays and listens again
}

// ---- microphone and camera ----

QCoro::Task<> VoiceService::toggleMic()
{
    if (!m_room)
        co_return;
    QPointer<VoiceService> self(this);
    const quint64 serial = m_roomSerial;
    // Toggles the state the newest request asked for, so two quick clicks
    // open the microphone again instead of asking to mute twice.
    const bool wantMuted = !m_micTarget.value_or(m_isMuted);
    if (!wantMuted && m_engine->audioDevices().inputDevices().isEmpty()) {
        setError(noMicrophoneText());
        co_return;
    }
    m_micTarget = wantMuted;
    const auto result = co_await m_room->setMicrophoneEnabled(!wantMuted);
    if (!self || serial != m_roomSerial)
        co_return;
    if (m_micTarget == wantMuted)
        m_micTarget.reset();
    if (!result) {
        setError(result.error().message);
        co_return;
    }
    setMuted(wantMuted);
    if (!wantMuted && (m_error == listenOnlyText() || m_error == noMicrophoneText()))
        setError(std::nullopt);
    rebuildPeople();
}

QCoro::Task<> VoiceService::toggleCamera()
{
    if (!m_room)
        co_return;
    QPointer<VoiceService> self(this);
    const quint64 serial = m_roomSerial;
    const bool wasOn = m_isCameraOn;
    const std::optional<CameraDevice> camera = m_preferences->cameraDevice();
    if (!wasOn) {
        if (camera) {
            switch (m_preferences->cameras().access(*camera)) {
            case CameraAccess::Disabled:
                setError(cameraDisabledText());
                co_return;
            case CameraAccess::Refused:
                setError(cameraDeniedText());
                co_return;
            case CameraAccess::Granted:
                break;
            }
        } else {
            setError(noCameraText());
            co_return;
        }
    }
    CameraCaptureOptions capture;
    capture.deviceId = camera ? camera->id : QString();
    capture.dimensions = QSize(1280, 720);
    capture.fps = m_preferences->fps();
    VideoPublishOptions publish;
    publish.encoding = VideoEncoding{kCameraBitrate, m_preferences->fps()};
    publish.preferredCodec = m_preferences->videoCodec();

    const auto result = co_await m_room->setCameraEnabled(!wasOn, capture, publish);
    if (!self || serial != m_roomSerial)
        co_return;
    if (!result) {
        setError(QStringLiteral("Camera failed: ") + result.error().message);
        co_return;
    }
    setCameraOn(!wasOn);
    setError(std::nullopt);
    rebuildPeople();
}

// ---- screen sharing ----

QCoro::Task<> VoiceService::loadScreenSources()
{
    QPointer<VoiceService> self(this);
    setError(std::nullopt);
    if (!m_screens->hasPermission()) {
        m_screens->requestPermission();
        co_await QCoro::sleepFor(m_services.permissionPause);
        if (!self)
            co_return;
    }
    const auto listing = co_await m_screens->list();
    if (!self)
        co_return;
    if (!listing) {
        // Old entries would open the picker on sources that may be gone.
        setScreenSources({});
        // A facility with its own dialog says what went wrong in words for
        // the user, when it knows.
        const QString &reason = listing.error().message;
        setError(m_screens->choosesItself() && !reason.isEmpty() ? reason : screenPermissionText());
        co_return;
    }
    QList<ScreenSourceOption> options = screenSourceOptions(listing.value());
    if (m_screens->choosesItself()) {
        // The facility's own dialog was the picker: share what was chosen.
        setScreenSources({});
        if (!options.isEmpty())
            co_await startScreenShare(options.first());
        co_return;
    }
    setScreenSources(std::move(options));
    if (m_screenSources.isEmpty())
        setError(noScreenSourcesText());
}

QCoro::Task<> VoiceService::startScreenShare(ScreenSourceOption option)
{
    if (!m_room)
        co_return;
    QPointer<VoiceService> self(this);
    const quint64 share = ++m_shareSerial;
    const quint64 serial = m_roomSerial;
    co_await stopShare();
    if (!self || share != m_shareSerial || serial != m_roomSerial)
        co_return;

    ScreenCaptureOptions capture;
    capture.dimensions = QSize(1920, 1080);
    capture.fps = m_preferences->fps();
    capture.showCursor = true;
    capture.appAudio = false;
    auto track = m_room->createScreenTrack(QStringLiteral("screen_share"), option.source, capture);
    // The desktop may end the capture from its own controls: the share ends
    // here as if the user stopped it, unless a newer start or stop came first.
    m_screens->whenEnded(option.source, [self, share] {
        if (self && share == self->m_shareSerial)
            self->stopScreenShare();
    });
    VideoPublishOptions publish;
    publish.screenShareEncoding = VideoEncoding{kScreenBitrate, m_preferences->fps()};
    publish.preferredCodec = m_preferences->videoCodec();
    RoomClient *room = m_room.get();
    const auto publication = co_await room->publishVideoTrack(std::move(track), publish);
    if (!self)
        co_return; // the room left with the service; its publications ended with it
    if (serial != m_roomSerial)
        co_return; // that room was left: its publications ended with it
    if (share != m_shareSerial) {
        // A newer start, a stop or a leave came first: withdraw what this one published.
        if (publication)
            co_await room->unpublish(publication.value(), true);
        co_return;
    }
    if (!publication) {
        setError(QStringLiteral("Screen share failed: ") + publication.error().message);
        co_return;
    }
    m_screenPublication = publication.value();
    setScreenSharing(true);
    setError(std::nullopt);
    rebuildPeople();
}

QCoro::Task<> VoiceService::stopScreenShare()
{
    if (!m_room)
        co_return;
    ++m_shareSerial; // a start still publishing withdraws its own publication
    co_await stopShare();
}

QCoro::Task<> VoiceService::stopShare()
{
    if (!m_room)
        co_return;
    QPointer<VoiceService> self(this);
    const quint64 serial = m_roomSerial;
    const std::optional<LocalPublication> publication = std::exchange(m_screenPublication, {});
    setScreenSharing(false);
    if (publication)
        co_await m_room->unpublish(*publication, true);
    if (!self || serial != m_roomSerial)
        co_return;
    rebuildPeople();
}

// ---- room events ----

void VoiceService::attach(RoomClient *room, quint64 serial)
{
    // Queued with this object as context: a handler never runs after the
    // service is gone, and each checks that its room is still the current one.
    const auto rebuild = [this, serial](const RoomParticipant &participant) {
        onRoomEvent(serial, RoomEvent::Rebuild, participant);
    };
    const auto rebuildTrack = [rebuild](const RoomParticipant &participant,
                                        const TrackPublication &) { rebuild(participant); };
    const auto queued = Qt::QueuedConnection;
    connect(
        room, &RoomClient::connected, this, [rebuild] { rebuild({}); }, queued);
    connect(
        room, &RoomClient::participantConnected, this,
        [this, serial](const RoomParticipant &p) { onRoomEvent(serial, RoomEvent::Arrived, p); },
        queued);
    connect(
        room, &RoomClient::participantDisconnected, this,
        [this, serial](const RoomParticipant &p) { onRoomEvent(serial, RoomEvent::Departed, p); },
        queued);
    connect(room, &RoomClient::trackPublished, this, rebuildTrack, queued);
    connect(room, &RoomClient::trackUnpublished, this, rebuildTrack, queued);
    connect(room, &RoomClient::trackSubscribed, this, rebuildTrack, queued);
    connect(room, &RoomClient::trackUnsubscribed, this, rebuildTrack, queued);
    connect(room, &RoomClient::trackMuteChanged, this, rebuildTrack, queued);
    connect(
        room, &RoomClient::activeSpeakersChanged, this,
        [this, serial](const QList<RoomParticipant> &speakers) { onSpeakers(serial, speakers); },
        queued);
    connect(
        room, &RoomClient::disconnected, this,
        [this, serial](const std::optional<MediaError> &error) { onDisconnected(serial, error); },
        queued);
}

void VoiceService::onRoomEvent(quint64 serial, RoomEvent event, const RoomParticipant &participant)
{
    if (serial != m_roomSerial || !m_room)
        return;
    const QString identity = participant.identity.value_or(QString());
    if (event == RoomEvent::Arrived) {
        // Only people arriving after we joined; the local user never chimes.
        if (m_isConnected && !m_presentAtJoin.contains(identity))
            playChime(true);
    } else if (event == RoomEvent::Departed) {
        if (m_isConnected)
            playChime(false);
        m_presentAtJoin.remove(identity);
    }
    rebuildPeople();
}

void VoiceService::onSpeakers(quint64 serial, const QList<RoomParticipant> &speakers)
{
    if (serial != m_roomSerial || !m_room)
        return;
    QSet<QString> speaking;
    for (const RoomParticipant &participant : speakers)
        if (participant.identity)
            speaking.insert(*participant.identity);
    QList<VoicePerson> people = m_people;
    for (VoicePerson &person : people)
        person.isSpeaking = speaking.contains(person.id);
    setPeople(std::move(people));
}

void VoiceService::onDisconnected(quint64 serial, const std::optional<MediaError> &error)
{
    if (serial != m_roomSerial || !m_room)
        return;
    // The room is gone, and with it every local capture: nothing may still
    // say the camera or a screen is being sent.
    std::unique_ptr<RoomClient> room = std::move(m_room);
    room->disconnect(this);
    ++m_roomSerial;
    ++m_shareSerial;
    m_micTarget.reset();
    setConnected(false);
    setPeople({});
    setCameraOn(false);
    setScreenSharing(false);
    m_screenPublication.reset();
    if (error)
        setError(error->message);
    disconnectAndRelease(std::move(room));
    m_wantedChannel.reset();
    withdrawOccupancy(m_occupied);
}

// ---- people ----

void VoiceService::rebuildPeople()
{
    if (!m_room)
        return;
    QList<VoicePerson> people;
    people.append(buildPerson(m_room->localParticipant(), true));
    for (const RoomParticipant &participant : m_room->remoteParticipants())
        people.append(buildPerson(participant, false));
    setPeople(std::move(people));
}

VoicePerson VoiceService::buildPerson(const RoomParticipant &participant, bool isLocal) const
{
    VoicePerson person;
    person.isLocal = isLocal;
    for (const TrackPublication &publication : participant.videoPublications) {
        if (publication.isMuted || !publication.videoTrack)
            continue;
        if (publication.source == TrackSource::ScreenShareVideo)
            person.screen = publication.videoTrack;
        else if (publication.source == TrackSource::Camera)
            person.camera = publication.videoTrack;
    }
    if (isLocal) {
        if (!m_isCameraOn)
            person.camera.reset();
        if (!m_isScreenSharing)
            person.screen.reset();
    } else {
        for (const TrackPublication &publication : participant.audioPublications) {
            if (!publication.audioTrack)
                continue;
            if (publication.source == TrackSource::ScreenShareAudio)
                person.screenAudio = publication.audioTrack;
            else
                person.micAudio = publication.audioTrack;
        }
    }
    const bool hearsMicrophone = std::any_of(
        participant.audioPublications.cbegin(), participant.audioPublications.cend(),
        [](const TrackPublication &publication) {
            return publication.source == TrackSource::Microphone && !publication.isMuted;
        });
    person.isMuted = !hearsMicrophone || (isLocal && m_isMuted);
    person.id = participant.identity.value_or(QString());
    applyVolume(person, VoiceAudioSource::Mic);
    applyVolume(person, VoiceAudioSource::Screen);
    if (participant.name && !participant.name->isEmpty())
        person.name = *participant.name;
    else if (participant.identity)
        person.name = *participant.identity;
    else
        person.name = QStringLiteral("Guest");
    person.isSpeaking = participant.isSpeaking;
    return person;
}

void VoiceService::playChime(bool arrived)
{
    if (m_services.chime) {
        m_services.chime(arrived);
        return;
    }
    if (arrived)
        VoiceChime::shared().playJoin();
    else
        VoiceChime::shared().playLeave();
}

// ---- setters ----

void VoiceService::setConnected(bool value)
{
    if (assign(m_isConnected, value))
        emit isConnectedChanged();
}

void VoiceService::setMuted(bool value)
{
    if (assign(m_isMuted, value))
        emit isMutedChanged();
}

void VoiceService::setCameraOn(bool value)
{
    if (assign(m_isCameraOn, value))
        emit isCameraOnChanged();
}

void VoiceService::setScreenSharing(bool value)
{
    if (assign(m_isScreenSharing, value))
        emit isScreenSharingChanged();
}

void VoiceService::setPeople(QList<VoicePerson> people)
{
    if (assign(m_people, std::move(people)))
        emit peopleChanged();
}

void VoiceService::setScreenSources(QList<ScreenSourceOption> sources)
{
    if (assign(m_screenSources, std::move(sources)))
        emit screenSourcesChanged();
}

void VoiceService::setError(std::optional<QString> error)
{
    if (assign(m_error, std::move(error)))
        emit errorChanged();
}
