/*
 * Each RoomClient operation takes the same path: it first waits in wait() while the engine's
 * `held` set names it, then checks the engine's `failures` map, and only then changes state and
 * emits what a real room would. The script methods change `m_remote` directly and emit participant
 * and track signals at once, with no waiting or failing. A single counter, `m_nextSid`, numbers
 * local tracks, screen tracks and remote publications alike, so sids never repeat within one room.
 * Options and calls the client made are recorded for tests to read back.
 */
#include "voice/simulated/SimulatedRoom.h"

#include "voice/simulated/SimulatedEngine.h"

#include <QCoroSignal>
#include <qcorotimer.h>

namespace {

const QList<QColor> kPalette = {QColor(0x2B, 0x7A, 0x78), QColor(0x8E, 0x44, 0xAD),
                                QColor(0xC0, 0x6C, 0x2B), QColor(0x2E, 0x6D, 0xB4),
                                QColor(0xA8, 0x32, 0x4A)};

bool isVideo(TrackSource source)
{
    return source == TrackSource::Camera || source == TrackSource::ScreenShareVideo;
}

// qHash of the string, modulo the five palette entries, picks the colour, so one identity or label
// always gets the same one.
QColor colourFor(const QString &identity)
{
    return kPalette[int(qHash(identity) % size_t(kPalette.size()))];
}

} // namespace

SimulatedRoom::SimulatedRoom(SimulatedEngine &engine) : m_engine(engine)
{
    m_local.identity = engine.localIdentity;
    m_local.name = engine.localName;
}

SimulatedRoom::~SimulatedRoom() = default;

// Every release() wakes every waiter, so the loop re-checks its own operation each time. The
// QPointers detect a room or engine destroyed while suspended, and the result is false then.
QCoro::Task<bool> SimulatedRoom::wait(QString operation)
{
    QPointer<SimulatedRoom> self(this);
    QPointer<SimulatedEngine> engine(&m_engine);
    while (engine && engine->held.contains(operation))
        co_await qCoro(engine.data(), &SimulatedEngine::released);
    co_return bool(self) && bool(engine);
}

QCoro::Task<MediaResult<void>> SimulatedRoom::connectToRoom(QString url, QString token)
{
    // wait() guards only the held phase; this pointer covers the optional sleep that follows.
    QPointer<SimulatedRoom> self(this);
    if (!co_await wait(QStringLiteral("connect")))
        co_return MediaError{QStringLiteral("The room was closed.")};
    if (m_engine.connectDelayMs > 0) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_engine.connectDelayMs));
        if (!self)
            co_return MediaError{QStringLiteral("The room was closed.")};
    }
    // A scripted failure is reported only after any hold and delay, as a slow failing server
    // would.
    if (const auto failure = m_engine.failures.constFind(QStringLiteral("connect"));
        failure != m_engine.failures.cend())
        co_return MediaError{*failure};
    m_url = url;
    m_token = token;
    m_connected = true;
    // People from `alreadyInRoom` arrive without participantConnected, but publish() still emits
    // trackPublished and trackSubscribed for each track, all before connected(). A person without
    // identity is looked up as the empty string.
    for (const SimulatedEngine::Person &person : std::as_const(m_engine.alreadyInRoom)) {
        addParticipant(person.identity, person.name, true);
        const QString identity = person.identity.value_or(QString());
        for (TrackSource source : person.tracks)
            publish(identity, source, person.micMuted && source == TrackSource::Microphone, true);
        if (RoomParticipant *p = find(identity))
            p->isSpeaking = person.speaking;
    }
    emit connected();
    co_return MediaResult<void>{};
}

QCoro::Task<> SimulatedRoom::disconnectFromRoom()
{
    QPointer<SimulatedRoom> self(this);
    // The count rises before waiting, so a test sees a disconnect that is still held.
    ++m_disconnectCount;
    if (!co_await wait(QStringLiteral("disconnect")))
        co_return;
    const bool was = m_connected;
    m_connected = false;
    stopCapture();
    // disconnected is emitted only on a real transition, so a second disconnect is silent.
    if (was)
        emit disconnected(std::nullopt);
}

// Local publications and screen tracks are dropped, while `m_micPublished` is left as it was.
void SimulatedRoom::stopCapture()
{
    m_micEnabled = false;
    m_cameraCapturing = false;
    m_screenTracks.clear();
    m_local.videoPublications.clear();
    m_local.audioPublications.clear();
}

QCoro::Task<MediaResult<void>> SimulatedRoom::setMicrophoneEnabled(bool enabled)
{
    if (!co_await wait(QStringLiteral("microphone")))
        co_return MediaError{QStringLiteral("The room was closed.")};
    if (const auto failure = m_engine.failures.constFind(QStringLiteral("microphone"));
        failure != m_engine.failures.cend())
        co_return MediaError{*failure};
    if (!m_connected)
        co_return MediaError{QStringLiteral("Not connected.")};
    m_micEnabled = enabled;
    // The first enable publishes "TR_micN" without a signal. Later calls, or a disable before any
    // enable that still finds a publication, only flip the first audio publication's mute and emit
    // trackMuteChanged.
    if (!m_micPublished && enabled) {
        m_micPublished = true;
        m_local.audioPublications.append(
            {QStringLiteral("TR_mic%1").arg(m_nextSid++), TrackSource::Microphone, false, {}, {}});
    } else if (!m_local.audioPublications.isEmpty()) {
        m_local.audioPublications.first().isMuted = !enabled;
        emit trackMuteChanged(m_local, m_local.audioPublications.first());
    }
    co_return MediaResult<void>{};
}

QCoro::Task<MediaResult<void>> SimulatedRoom::setCameraEnabled(bool enabled,
                                                               CameraCaptureOptions capture,
                                                               VideoPublishOptions publish)
{
    if (!co_await wait(QStringLiteral("camera")))
        co_return MediaError{QStringLiteral("The room was closed.")};
    // Options are recorded before the failure and connection checks, so tests can read what was
    // asked even when the call fails.
    m_lastCapture = capture;
    m_lastPublish = publish;
    if (const auto failure = m_engine.failures.constFind(QStringLiteral("camera"));
        failure != m_engine.failures.cend())
        co_return MediaError{*failure};
    if (!m_connected)
        co_return MediaError{QStringLiteral("Not connected.")};
    m_cameraCapturing = enabled;
    // Any camera publication is removed first, so enabling twice replaces the track rather than
    // adding a second one.
    m_local.videoPublications.removeIf(
        [](const TrackPublication &p) { return p.source == TrackSource::Camera; });
    if (enabled) {
        // Track and publication share one number: with `m_nextSid` at 3 both are "TR_cam3", and
        // the counter becomes 4 only on the second use.
        auto track = std::make_shared<SimulatedVideoTrack>(
            QStringLiteral("TR_cam%1").arg(m_nextSid), SimulatedVideoTrack::Look::Camera,
            m_local.name.value_or(QString()), colourFor(m_local.identity.value_or(QString())));
        track->setAnimated(m_engine.animate);
        m_local.videoPublications.append(
            {QStringLiteral("TR_cam%1").arg(m_nextSid++), TrackSource::Camera, false, track, {}});
    }
    co_return MediaResult<void>{};
}

// Runs at once, with no hold or failure, yet still uses up a sid number. A window is labelled by
// its title, falling back to `name`, and anything else as "Display <id>".
std::shared_ptr<VideoTrack> SimulatedRoom::createScreenTrack(QString name,
                                                             ScreenCaptureSource source,
                                                             ScreenCaptureOptions options)
{
    m_lastScreenCapture = options;
    const QString label = source.kind == ScreenCaptureSource::Kind::Window
                              ? source.title.value_or(name)
                              : QStringLiteral("Display %1").arg(source.id);
    auto track = std::make_shared<SimulatedVideoTrack>(QStringLiteral("TR_scr%1").arg(m_nextSid++),
                                                       SimulatedVideoTrack::Look::Screen, label,
                                                       colourFor(label));
    track->setAnimated(m_engine.animate);
    return track;
}

QCoro::Task<MediaResult<LocalPublication>>
SimulatedRoom::publishVideoTrack(std::shared_ptr<VideoTrack> track, VideoPublishOptions options)
{
    if (!co_await wait(QStringLiteral("publish")))
        co_return MediaError{QStringLiteral("The room was closed.")};
    m_lastPublish = options;
    if (const auto failure = m_engine.failures.constFind(QStringLiteral("publish"));
        failure != m_engine.failures.cend())
        co_return MediaError{*failure};
    // A null track gets the same "Not connected." error.
    if (!m_connected || !track)
        co_return MediaError{QStringLiteral("Not connected.")};
    // The publication sid "PUB_N" differs from the track's own sid, and it is the key for
    // unpublish().
    const LocalPublication publication{QStringLiteral("PUB_%1").arg(m_nextSid++)};
    m_screenTracks.insert(publication.sid, track);
    // Every track published this way is listed with the ScreenShareVideo source.
    m_local.videoPublications.append(
        {publication.sid, TrackSource::ScreenShareVideo, false, track, {}});
    co_return publication;
}

QCoro::Task<> SimulatedRoom::unpublish(LocalPublication publication, bool)
{
    if (!co_await wait(QStringLiteral("unpublish")))
        co_return;
    // The `notify` flag is ignored. The publication is recorded even when its sid matches nothing
    // here.
    m_unpublished.append(publication);
    m_screenTracks.remove(publication.sid);
    m_local.videoPublications.removeIf(
        [&](const TrackPublication &p) { return p.sid == publication.sid; });
}

int SimulatedRoom::screenCaptures() const
{
    return int(m_screenTracks.size());
}

// ---- script ----

RoomParticipant *SimulatedRoom::find(const QString &identity)
{
    // The pointer points into `m_remote` and is invalid after any append or removal. An absent
    // identity matches the empty string, and with duplicates the first one wins.
    for (RoomParticipant &p : m_remote)
        if (p.identity.value_or(QString()) == identity)
            return &p;
    return nullptr;
}

TrackPublication *SimulatedRoom::findPublication(RoomParticipant &participant, TrackSource source)
{
    // Only the first publication of that source is found.
    auto &list = isVideo(source) ? participant.videoPublications : participant.audioPublications;
    for (TrackPublication &publication : list)
        if (publication.source == source)
            return &publication;
    return nullptr;
}

void SimulatedRoom::addParticipant(std::optional<QString> identity, std::optional<QString> name,
                                   bool silently)
{
    RoomParticipant participant;
    participant.identity = std::move(identity);
    participant.name = std::move(name);
    // Nothing checks for duplicates; the signal carries a copy of the new entry.
    m_remote.append(participant);
    if (!silently)
        emit participantConnected(participant);
}

void SimulatedRoom::removeParticipant(const QString &identity)
{
    // Only the first matching participant is removed, and an unknown identity does nothing.
    for (qsizetype i = 0; i < m_remote.size(); ++i) {
        if (m_remote[i].identity.value_or(QString()) == identity) {
            const RoomParticipant gone = m_remote.takeAt(i);
            emit participantDisconnected(gone);
            return;
        }
    }
}

QString SimulatedRoom::publish(const QString &identity, TrackSource source, bool muted,
                               bool subscribed)
{
    RoomParticipant *participant = find(identity);
    // For an unknown identity the result is an empty sid and nothing is emitted.
    if (!participant)
        return {};
    TrackPublication publication;
    publication.sid = QStringLiteral("TR_%1").arg(m_nextSid++);
    publication.source = source;
    publication.isMuted = muted;
    const QString label = participant->name.value_or(identity);
    // An unsubscribed publication gets no track object and only trackPublished, so audioTrack()
    // and videoTrack() return null for it.
    if (subscribed) {
        if (isVideo(source)) {
            auto track = std::make_shared<SimulatedVideoTrack>(
                publication.sid,
                source == TrackSource::Camera ? SimulatedVideoTrack::Look::Camera
                                              : SimulatedVideoTrack::Look::Screen,
                label, colourFor(identity));
            track->setAnimated(m_engine.animate);
            publication.videoTrack = track;
        } else {
            publication.audioTrack = std::make_shared<SimulatedAudioTrack>(publication.sid);
        }
    }
    (isVideo(source) ? participant->videoPublications : participant->audioPublications)
        .append(publication);
    // The signals pass the participant after the append, so its lists already include the new
    // publication.
    emit trackPublished(*participant, publication);
    if (subscribed)
        emit trackSubscribed(*participant, publication);
    return publication.sid;
}

void SimulatedRoom::unpublishTrack(const QString &identity, TrackSource source)
{
    RoomParticipant *participant = find(identity);
    if (!participant)
        return;
    auto &list = isVideo(source) ? participant->videoPublications : participant->audioPublications;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].source == source) {
            const TrackPublication gone = list.takeAt(i);
            // trackUnsubscribed is emitted even for a publication that was never subscribed, and
            // always before trackUnpublished.
            emit trackUnsubscribed(*participant, gone);
            emit trackUnpublished(*participant, gone);
            return;
        }
    }
}

void SimulatedRoom::setTrackMuted(const QString &identity, TrackSource source, bool muted)
{
    RoomParticipant *participant = find(identity);
    if (!participant)
        return;
    if (TrackPublication *publication = findPublication(*participant, source)) {
        publication->isMuted = muted;
        emit trackMuteChanged(*participant, *publication);
    }
}

void SimulatedRoom::setSpeakers(const QStringList &identities)
{
    QList<RoomParticipant> speakers;
    m_local.isSpeaking = identities.contains(m_local.identity.value_or(QString()));
    if (m_local.isSpeaking)
        speakers.append(m_local);
    for (RoomParticipant &p : m_remote) {
        // Every flag is rewritten, so anyone not listed stops speaking, and a participant without
        // identity never speaks. The signal is sent even when nothing changed or the list is
        // empty, with the local participant first.
        p.isSpeaking = p.identity && identities.contains(*p.identity);
        if (p.isSpeaking)
            speakers.append(p);
    }
    emit activeSpeakersChanged(speakers);
}

// Unlike disconnectFromRoom(), this neither waits nor counts. It emits disconnected even when the
// room was not connected.
void SimulatedRoom::drop(std::optional<MediaError> error)
{
    m_connected = false;
    stopCapture();
    emit disconnected(error);
}

std::shared_ptr<SimulatedAudioTrack> SimulatedRoom::audioTrack(const QString &identity,
                                                               TrackSource source) const
{
    for (const RoomParticipant &p : m_remote)
        if (p.identity.value_or(QString()) == identity)
            for (const TrackPublication &publication : p.audioPublications)
                if (publication.source == source)
                    return std::static_pointer_cast<SimulatedAudioTrack>(publication.audioTrack);
    return nullptr;
}

std::shared_ptr<SimulatedVideoTrack> SimulatedRoom::videoTrack(const QString &identity,
                                                               TrackSource source) const
{
    const auto search = [&](const RoomParticipant &p) -> std::shared_ptr<SimulatedVideoTrack> {
        for (const TrackPublication &publication : p.videoPublications)
            if (publication.source == source)
                return std::static_pointer_cast<SimulatedVideoTrack>(publication.videoTrack);
        return nullptr;
    };
    // The local participant is searched first, unlike audioTrack(), so the local camera track made
    // by setCameraEnabled() can be fetched.
    if (m_local.identity.value_or(QString()) == identity)
        return search(m_local);
    for (const RoomParticipant &p : m_remote)
        if (p.identity.value_or(QString()) == identity)
            return search(p);
    return nullptr;
}
