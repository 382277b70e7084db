#pragma once

#include "voice/VoiceTypes.h"

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;
class VoiceService;

// Mute button and volume slider for one person's microphone or screen-share
// audio. Hidden (taking no space) while the person has no such audio.
class VoiceVolumeControl : public QWidget {
    Q_OBJECT
public:
    VoiceVolumeControl(VoiceService &voice, QString identity, VoiceAudioSource source,
                       QWidget *parent = nullptr);

    QToolButton *muteButton() const { return m_mute; }
    QSlider *slider() const { return m_slider; }

private:
    void refresh();

    VoiceService &m_voice;
    QString m_identity;
    VoiceAudioSource m_source;
    QLabel *m_icon;
    QToolButton *m_mute;
    QSlider *m_slider;
};
