#pragma once

#include "voice/RoomClient.h"

#include <QHash>
#include <QMetaType>
#include <QString>

#include <memory>

// Whose audio a per-person volume or mute applies to.
enum class VoiceAudioSource { Mic, Screen };

// One participant of the current voice room as the screens show it.
struct VoicePerson {
    QString id; // the participant's identity; empty when it has none
    QString name;
    std::shared_ptr<VideoTrack> camera;
    std::shared_ptr<VideoTrack> screen;
    std::shared_ptr<RemoteAudioTrack> micAudio;    // never set for the local person
    std::shared_ptr<RemoteAudioTrack> screenAudio; // never set for the local person
    bool isLocal = false;
    bool isSpeaking = false;
    // No microphone is heard from them: muted, or none published.
    bool isMuted = false;

    bool hasVideo() const { return camera || screen; }
    friend bool operator==(const VoicePerson &, const VoicePerson &) = default;
};

// A display or window offered in the share picker.
struct ScreenSourceOption {
    QString id;       // "display-<id>" or "window-<id>"
    QString title;    // "Main display", "Display 2", or the window title
    QString subtitle; // "2560 × 1440", or the owning program's name
    QString kind;     // "Screens" or "Windows"
    ScreenCaptureSource source;

    friend bool operator==(const ScreenSourceOption &, const ScreenSourceOption &) = default;
};

inline size_t qHash(const VoicePerson &person, size_t seed = 0)
{
    return qHash(person.id, seed);
}
inline size_t qHash(const ScreenSourceOption &option, size_t seed = 0)
{
    return qHash(option.id, seed);
}

using VolumeMap = QHash<QString, double>;
using MuteMap = QHash<QString, bool>;

Q_DECLARE_METATYPE(VoicePerson)
Q_DECLARE_METATYPE(ScreenSourceOption)
