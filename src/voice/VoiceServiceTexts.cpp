/*
 * Supplies the fixed user-facing texts that VoiceService shows for trouble with the sound server,
 * devices, camera and screen sharing. Each is a static method that returns a string literal. The
 * camera and screen texts are compiled in one of two versions, chosen by Q_OS_MACOS.
 */
#include "voice/VoiceService.h"

QString VoiceService::noSoundServerText()
{
    return QStringLiteral("No sound server is running. Start PulseAudio or PipeWire, then join "
                          "again.");
}

QString VoiceService::soundServerLostText()
{
    // Unlike noSoundServerText, this one asks for no new join: sound is said to return by itself.
    return QStringLiteral("The sound server stopped. Sound comes back when it runs again.");
}

QString VoiceService::microphoneGoneText()
{
    // This text and the next two cover each case where a chosen device went away: the microphone,
    // the speaker, or both. Each says the default is now in use.
    return QStringLiteral("The microphone was disconnected. Using the default microphone.");
}

QString VoiceService::speakerGoneText()
{
    return QStringLiteral("The speaker was disconnected. Using the default speaker.");
}

QString VoiceService::devicesGoneText()
{
    return QStringLiteral("The microphone and the speaker were disconnected. Using the default "
                          "devices.");
}

QString VoiceService::listenOnlyText()
{
    // Said at join time. noMicrophoneText below points the user to unmuting instead.
    return QStringLiteral("No microphone was found: you joined listen-only.");
}

QString VoiceService::noMicrophoneText()
{
    return QStringLiteral("No microphone was found. Connect one, then unmute.");
}

// The permission texts name the places where each desktop keeps the switch:
// macOS asks the user per program; on Linux a camera is a device node that the
// user's groups may open or not, and screens are shared through the desktop.
#ifdef Q_OS_MACOS
QString VoiceService::cameraDisabledText()
{
    return QStringLiteral("Camera access is disabled. Enable Corvalen Native in System Settings → "
                          "Privacy & Security → Camera.");
}

QString VoiceService::cameraDeniedText()
{
    return QStringLiteral("Camera access was denied. Enable Corvalen Native in System Settings → "
                          "Privacy & Security → Camera.");
}

QString VoiceService::noCameraText()
{
    return QStringLiteral("No camera was found on this Mac.");
}

QString VoiceService::screenPermissionText()
{
    return QStringLiteral("Screen recording permission is required. Enable Corvalen Native in "
                          "System Settings → Privacy & Security → Screen Recording, then try "
                          "again.");
}

QString VoiceService::noScreenSourcesText()
{
    // Unlike screenPermissionText, this asks for a restart after the permission is granted, not
    // another try.
    return QStringLiteral("No screens or windows were available. Grant Screen Recording "
                          "permission in System Settings → Privacy & Security → Screen "
                          "Recording, then restart Corvalen Native.");
}
#else
QString VoiceService::cameraDisabledText()
{
    // On Linux, "disabled" means the user's groups may not open the camera. "Denied" means the
    // camera is busy, which differs from its macOS meaning.
    return QStringLiteral("Camera access is not allowed for your user account. Ask the "
                          "computer's administrator to add you to the \"video\" group, then "
                          "sign in again.");
}

QString VoiceService::cameraDeniedText()
{
    return QStringLiteral("The camera is in use by another program. Close that program, then "
                          "try again.");
}

QString VoiceService::noCameraText()
{
    return QStringLiteral("No camera was found.");
}

QString VoiceService::screenPermissionText()
{
    // A cancelled desktop picker and a refusal share this one text.
    return QStringLiteral("Screen sharing was cancelled or refused by the desktop. Try again and "
                          "choose a screen or window to share.");
}

QString VoiceService::noScreenSourcesText()
{
    return QStringLiteral("No screens or windows were available to share.");
}
#endif
