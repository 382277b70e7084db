/*
 * Keeps the room's view of remote participants up to date from the server's participant updates
 * and speaker changes, and turns each difference into a signal. applyParticipant compares an
 * incoming ParticipantInfo with the stored RemoteParticipant and its tracks. Media that reached
 * the subscriber before the server listed its track waits in m_arrived and is adopted here.
 * m_order keeps the join order that remoteParticipants and the active-speaker list follow.
 * snapshot and publication build the values that each signal carries, and localParticipant builds
 * the same view from m_mic, m_camera and m_screen.
 */
#include "voice/livekit/LiveKitRoom.h"

#include "voice/livekit/LiveKitRoomSupport.h"

// The room as the panel reads it: who is here, what they publish, who speaks.

using namespace livekitroom;

void LiveKitRoom::applyParticipant(const livekit::ParticipantInfo &info)
{
    const QString sid = fromStd(info.sid());
    // For the local participant only the name is taken from the update; it emits no signals and
    // gets no entry in m_remote.
    if (sid == m_localSid) {
        m_localName = fromStd(info.name());
        return;
    }
    auto it = m_remote.find(sid);
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (it == m_remote.end())
            return;
        // The snapshot and the track order are copied before the entry is erased, so the signals
        // describe the participant as it was.
        const RoomParticipant gone = snapshot(*it);
        const QList<QString> trackOrder = it->trackOrder;
        for (const QString &trackSid : trackOrder) {
            const RemoteTrack &t = it->tracks[trackSid];
            if (t.video || t.audio)
                emit trackUnsubscribed(gone, publication(t));
        }
        m_remote.erase(m_remote.find(sid));
        // forgetRemoteTrack runs only after the entry is gone, releasing each track's receiving
        // branch and its settings records.
        for (const QString &trackSid : trackOrder)
            forgetRemoteTrack(trackSid);
        m_order.removeAll(sid);
        emit participantDisconnected(gone);
        return;
    }

    const bool isNew = it == m_remote.end();
    if (isNew) {
        it = m_remote.insert(sid, RemoteParticipant{});
        m_order.append(sid);
    } else if (info.version() != 0 && info.version() < it->info.version()) {
        return; // an older state than the one we have
    }
    RemoteParticipant &p = *it;
    // The previous tracks are kept so the new list can be compared with them below.
    const auto oldTracks = p.tracks;
    p.info = info;
    // Tracks live in p.tracks keyed by sid, so the stored info keeps no second copy of them.
    p.info.clear_tracks();

    QList<QString> order;
    QHash<QString, RemoteTrack> tracks;
    for (const auto &t : info.tracks()) {
        const QString trackSid = fromStd(t.sid());
        // A known sid keeps its media, while a new sid starts from an empty RemoteTrack.
        RemoteTrack track = oldTracks.value(trackSid);
        track.info = t;
        // attachRemoteMedia parks media whose track no participant listed yet, and it is taken
        // over here once the track appears.
        if (!track.video && !track.audio && m_arrived.contains(trackSid)) {
            ArrivedMedia media = m_arrived.take(trackSid);
            track.video = media.video;
            track.audio = media.audio;
        }
        order.append(trackSid);
        tracks.insert(trackSid, track);
    }
    p.trackOrder = order;
    p.tracks = tracks;

    // participantConnected comes before the signals for the new participant's tracks.
    if (isNew)
        emit participantConnected(snapshot(p));
    const RoomParticipant now = snapshot(p);
    for (const QString &trackSid : order) {
        const RemoteTrack &t = p.tracks[trackSid];
        const auto old = oldTracks.find(trackSid);
        if (old == oldTracks.end()) {
            // A track that is new to this participant is published first, then subscribed if its
            // media is already attached.
            emit trackPublished(now, publication(t));
            if (t.video || t.audio)
                emit trackSubscribed(now, publication(t));
        } else if (old->info.muted() != t.info.muted()) {
            emit trackMuteChanged(now, publication(t));
        }
    }
    // Tracks missing from the new list are unsubscribed if they had media, unpublished, and then
    // freed.
    for (auto old = oldTracks.begin(); old != oldTracks.end(); ++old) {
        if (tracks.contains(old.key()))
            continue;
        if (old->video || old->audio)
            emit trackUnsubscribed(now, publication(*old));
        emit trackUnpublished(now, publication(*old));
        forgetRemoteTrack(old.key());
    }
}

void LiveKitRoom::onParticipantsUpdated(const livekit::ParticipantUpdate &update)
{
    for (const auto &info : update.participants())
        applyParticipant(info);
}

void LiveKitRoom::onSpeakersChanged(const livekit::SpeakersChanged &speakers)
{
    for (const auto &s : speakers.speakers()) {
        const QString sid = fromStd(s.sid());
        if (sid == m_localSid)
            m_localSpeaking = s.active();
        else if (auto it = m_remote.find(sid); it != m_remote.end())
            it->speaking = s.active();
    }
    // The local participant comes first, then remote participants in join order.
    QList<RoomParticipant> speaking;
    if (m_localSpeaking)
        speaking.append(localParticipant());
    for (const QString &sid : m_order) {
        if (m_remote[sid].speaking)
            speaking.append(snapshot(m_remote[sid]));
    }
    emit activeSpeakersChanged(speaking);
}

TrackPublication LiveKitRoom::publication(const RemoteTrack &t) const
{
    TrackPublication pub;
    pub.sid = fromStd(t.info.sid());
    pub.source = sourceOf(t.info.source());
    pub.isMuted = t.info.muted();
    pub.videoTrack = t.video;
    pub.audioTrack = t.audio;
    return pub;
}

RoomParticipant LiveKitRoom::snapshot(const RemoteParticipant &p) const
{
    RoomParticipant out;
    // An empty identity or name leaves the RoomParticipant's default value.
    if (!p.info.identity().empty())
        out.identity = fromStd(p.info.identity());
    if (!p.info.name().empty())
        out.name = fromStd(p.info.name());
    out.isSpeaking = p.speaking;
    for (const QString &sid : p.trackOrder) {
        const RemoteTrack &t = p.tracks[sid];
        // Tracks that are neither video nor audio are left out of the snapshot.
        if (t.info.type() == livekit::VIDEO)
            out.videoPublications.append(publication(t));
        else if (t.info.type() == livekit::AUDIO)
            out.audioPublications.append(publication(t));
    }
    return out;
}

TrackPublication LiveKitRoom::localPublication(const LocalTrack &t) const
{
    TrackPublication pub;
    pub.sid = t.sid;
    pub.source = sourceOf(t.source);
    pub.isMuted = t.muted;
    // A local publication carries only the video preview, and a microphone publication has no
    // track object.
    pub.videoTrack = t.preview;
    return pub;
}

RoomParticipant LiveKitRoom::localParticipant() const
{
    RoomParticipant out;
    if (!m_localIdentity.isEmpty())
        out.identity = m_localIdentity;
    if (!m_localName.isEmpty())
        out.name = m_localName;
    out.isSpeaking = m_localSpeaking;
    // A local track shows up only after the server has given it a sid.
    if (m_mic && !m_mic->sid.isEmpty())
        out.audioPublications.append(localPublication(*m_mic));
    // The camera is listed before the screen share.
    for (const auto *track : {&m_camera, &m_screen}) {
        if (*track && !(*track)->sid.isEmpty())
            out.videoPublications.append(localPublication(**track));
    }
    return out;
}

QList<RoomParticipant> LiveKitRoom::remoteParticipants() const
{
    QList<RoomParticipant> out;
    for (const QString &sid : m_order)
        out.append(snapshot(m_remote[sid]));
    return out;
}
