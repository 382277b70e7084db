/*
 * Keeps per-person volume and mute settings for mic and screen audio in separate hashes keyed by
 * identity, and pushes the resulting level to that person's remote audio track. Each setter stores
 * the new value, emits the matching change signal, then calls applyVolume for the person in
 * m_people with that identity. setMasterVolume re-applies every person's mic and screen level.
 * playbackVolume gives 0 when muted and otherwise master × per-person volume, with 1.0 as the
 * default.
 */
#include "voice/VoiceService.h"

#include <algorithm>

bool VoiceService::hasAudio(const QString &identity, VoiceAudioSource source) const
{
    // The first person with this identity decides; an unknown identity or a missing track for the
    // source gives false.
    for (const VoicePerson &person : m_people)
        if (person.id == identity)
            return source == VoiceAudioSource::Mic ? bool(person.micAudio)
                                                   : bool(person.screenAudio);
    return false;
}

bool VoiceService::isMuted(const QString &identity, VoiceAudioSource source) const
{
    const MuteMap &map = source == VoiceAudioSource::Mic ? m_micMuted : m_screenMuted;
    // An identity that was never toggled counts as unmuted.
    return map.value(identity, false);
}

void VoiceService::toggleMute(const QString &identity, VoiceAudioSource source)
{
    if (source == VoiceAudioSource::Mic) {
        // The first toggle of an unknown identity stores true; the signal is emitted on every
        // toggle.
        m_micMuted[identity] = !m_micMuted.value(identity, false);
        emit micMutedChanged();
    } else {
        m_screenMuted[identity] = !m_screenMuted.value(identity, false);
        emit screenMutedChanged();
    }
    // Only the first matching person gets the new level; with no match the setting is stored but
    // nothing is applied.
    for (const VoicePerson &person : std::as_const(m_people)) {
        if (person.id == identity) {
            applyVolume(person, source);
            break;
        }
    }
}

double VoiceService::volume(const QString &identity, VoiceAudioSource source) const
{
    const VolumeMap &map = source == VoiceAudioSource::Mic ? m_micVolumes : m_screenVolumes;
    return map.value(identity, 1.0);
}

void VoiceService::setVolume(double volume, const QString &identity, VoiceAudioSource source)
{
    // Clamped to 0–2, so 3.5 is stored as 2.0; the signal is emitted even when the value did not
    // change.
    const double clamped = std::clamp(volume, 0.0, 2.0);
    if (source == VoiceAudioSource::Mic) {
        m_micVolumes[identity] = clamped;
        emit micVolumesChanged();
    } else {
        m_screenVolumes[identity] = clamped;
        emit screenVolumesChanged();
    }
    for (const VoicePerson &person : std::as_const(m_people)) {
        if (person.id == identity) {
            applyVolume(person, source);
            break;
        }
    }
}

void VoiceService::setMasterVolume(double volume)
{
    const double clamped = std::clamp(volume, 0.0, 2.0);
    // The signal fires only on a real change, but levels are pushed to every track either way.
    if (m_masterVolume != clamped) {
        m_masterVolume = clamped;
        emit masterVolumeChanged();
    }
    for (const VoicePerson &person : std::as_const(m_people)) {
        applyVolume(person, VoiceAudioSource::Mic);
        applyVolume(person, VoiceAudioSource::Screen);
    }
}

double VoiceService::playbackVolume(const QString &identity, VoiceAudioSource source) const
{
    if (isMuted(identity, source))
        return 0;
    // Example: master 1.5 and a per-person 2.0 give 3.0; both clamps keep the result within 0–4.
    return m_masterVolume * volume(identity, source);
}

void VoiceService::applyVolume(const VoicePerson &person, VoiceAudioSource source) const
{
    const auto &track = source == VoiceAudioSource::Mic ? person.micAudio : person.screenAudio;
    // A null track, such as the local person's or an unpublished screen audio, leaves nothing to
    // set.
    if (track)
        track->setVolume(playbackVolume(person.id, source));
}
