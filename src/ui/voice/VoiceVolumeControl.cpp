/*
 * Shows an icon, a mute button and a volume slider for one identity's microphone or screen-share
 * audio. User actions go straight to VoiceService. refresh then pulls visibility, mute state and
 * volume back from the service whenever one of its signals fires, so the service holds the truth
 * and the widget mirrors it.
 */
#include "ui/voice/VoiceVolumeControl.h"

#include "ui/Icons.h"
#include "voice/VoiceService.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

namespace {
// The slider works in hundredths of the 0…2 volume.
constexpr int kSteps = 100;
} // namespace

VoiceVolumeControl::VoiceVolumeControl(VoiceService &voice, QString identity,
                                       VoiceAudioSource source, QWidget *parent)
    : QWidget(parent), m_voice(voice), m_identity(std::move(identity)), m_source(source)
{
    const bool mic = source == VoiceAudioSource::Mic;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    m_icon = new QLabel(this);
    m_icon->setFixedWidth(12);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setPixmap(Icons::pixmap(mic ? QStringLiteral("mic.fill") : QStringLiteral("display"),
                                    QColor(255, 255, 255, 204), 10, devicePixelRatioF()));
    row->addWidget(m_icon);

    m_mute = new QToolButton(this);
    m_mute->setAutoRaise(true);
    m_mute->setIconSize(QSize(10, 10));
    m_mute->setToolTip(mic ? QStringLiteral("Mute microphone") : QStringLiteral("Mute stream"));
    m_mute->setAccessibleName(m_mute->toolTip());
    m_mute->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; }"));
    connect(m_mute, &QToolButton::clicked, this,
            [this] { m_voice.toggleMute(m_identity, m_source); });
    row->addWidget(m_mute);

    m_slider = new QSlider(Qt::Horizontal, this);
    // 0 to 200 maps to volumes 0 to 2.0, so 100 is 1.0.
    m_slider->setRange(0, 2 * kSteps);
    m_slider->setFixedWidth(54);
    m_slider->setAccessibleName(mic ? QStringLiteral("Microphone volume")
                                    : QStringLiteral("Stream volume"));
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { m_voice.setVolume(double(value) / kSteps, m_identity, m_source); });
    row->addWidget(m_slider);

    for (auto signal : {&VoiceService::peopleChanged, &VoiceService::micMutedChanged,
                        &VoiceService::screenMutedChanged, &VoiceService::micVolumesChanged,
                        &VoiceService::screenVolumesChanged})
        connect(&m_voice, signal, this, &VoiceVolumeControl::refresh);
    refresh();
}

void VoiceVolumeControl::refresh()
{
    // Hidden, taking no space in the layout, while this identity has no audio of this source.
    setVisible(m_voice.hasAudio(m_identity, m_source));
    const bool muted = m_voice.isMuted(m_identity, m_source);
    m_mute->setIcon(Icons::symbol(muted ? QStringLiteral("speaker.slash.fill")
                                        : QStringLiteral("speaker.wave.2.fill"),
                                  Qt::white, 10));
    m_mute->setProperty("muted", muted);
    // Without the blocker, setValue would fire valueChanged and send the volume straight back to
    // the service.
    const QSignalBlocker block(m_slider);
    // Rounded to the nearest step: a volume of 0.755 becomes 75.5, shown as 76.
    m_slider->setValue(qRound(m_voice.volume(m_identity, m_source) * kSteps));
}
