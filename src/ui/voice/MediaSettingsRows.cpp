/*
 * Builds the audio and video pickers of the settings sheet and ties each one to a media
 * preference. The constructor first readies the audio devices and applies the stored choices. It
 * then fills each combo box once: a "System default" entry with an empty id, followed by the
 * listed devices. Codecs the preferences report as unsendable are greyed out. The stored values
 * are selected, and each box's activation is connected to the matching setter. showCodecNote runs
 * at construction and after each codec choice, and shows a red note when the stored codec cannot
 * be sent.
 */
#include "ui/voice/MediaSettingsRows.h"

#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "voice/MediaPreferences.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// Section heading in 13-point demibold.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(ThemeStyle::font(13, QFont::DemiBold));
    return label;
}

// AdjustToContents widens the box to its longest entry, and the width never goes below 220 px.
QComboBox *picker(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setAccessibleName(name);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMinimumWidth(220);
    return box;
}

} // namespace

MediaSettingsRows::MediaSettingsRows(MediaPreferences &preferences, QWidget *parent)
    : QWidget(parent), m_preferences(preferences)
{
    // What the sheet does when it opens: ready the devices, then list them.
    AudioDeviceManager &devices = m_preferences.audioDevices();
    // Must run before the lists below are read, so that they reflect the prepared devices.
    devices.prepare();
    m_preferences.applyAudioDevices();

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    stack->addWidget(heading(QStringLiteral("Audio"), this));
    auto *audio = new QFormLayout;
    m_microphone = picker(QStringLiteral("Microphone"), this);
    m_speaker = picker(QStringLiteral("Speaker"), this);
    // The default entry carries an empty string, so a stored empty id selects it through findData.
    m_microphone->addItem(QStringLiteral("System default"), QString());
    for (const AudioDevice &device : devices.inputDevices())
        m_microphone->addItem(device.name, device.id);
    m_speaker->addItem(QStringLiteral("System default"), QString());
    for (const AudioDevice &device : devices.outputDevices())
        m_speaker->addItem(device.name, device.id);
    audio->addRow(QStringLiteral("Microphone"), m_microphone);
    audio->addRow(QStringLiteral("Speaker"), m_speaker);
    stack->addLayout(audio);

    stack->addWidget(heading(QStringLiteral("Video"), this));
    auto *video = new QFormLayout;
    m_camera = picker(QStringLiteral("Camera"), this);
    m_camera->addItem(QStringLiteral("System default"), QString());
    for (const CameraDevice &camera : m_preferences.cameras().list())
        m_camera->addItem(camera.name, camera.id);
    m_codec = picker(QStringLiteral("Video codec"), this);
    // The lowercase value is what the preferences store and what codecUnavailableReason is asked
    // about.
    for (const auto &[label, value] :
         {std::pair{"VP8", "vp8"}, {"H264", "h264"}, {"VP9", "vp9"}, {"AV1", "av1"}})
        m_codec->addItem(QString::fromLatin1(label), QString::fromLatin1(value));
    // A codec the engine cannot send stays listed, greyed out, with the reason.
    auto *codecs = qobject_cast<QStandardItemModel *>(m_codec->model());
    // If the model is not a QStandardItemModel the cast yields null, the loop does not run and
    // every codec stays enabled.
    for (int i = 0; codecs && i < m_codec->count(); ++i) {
        const QString reason =
            m_preferences.codecUnavailableReason(m_codec->itemData(i).toString());
        if (reason.isEmpty())
            continue;
        QStandardItem *item = codecs->item(i);
        item->setEnabled(false);
        item->setToolTip(reason);
        // The reason is also set as the accessible description, so screen readers can announce it.
        item->setData(reason, Qt::AccessibleDescriptionRole);
    }
    m_fps = picker(QStringLiteral("Framerate"), this);
    // The frame rate is stored as an int, and select matches it against the int preference.
    m_fps->addItem(QStringLiteral("30 FPS"), 30);
    m_fps->addItem(QStringLiteral("60 FPS"), 60);
    video->addRow(QStringLiteral("Camera"), m_camera);
    video->addRow(QStringLiteral("Video codec"), m_codec);
    video->addRow(QStringLiteral("Framerate"), m_fps);
    stack->addLayout(video);
    // A codec chosen earlier that cannot be sent here: say what happens.
    m_codecNote = new QLabel(this);
    m_codecNote->setTextFormat(Qt::PlainText);
    m_codecNote->setWordWrap(true);
    m_codecNote->setFont(ThemeStyle::font(10));
    stack->addWidget(m_codecNote);
    ThemeStyle::follow(m_codecNote, [this] {
        m_codecNote->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::red())));
    });
    auto *note = new QLabel(
        QStringLiteral("Changes apply the next time you start the camera or screen share."), this);
    note->setFont(ThemeStyle::font(10));
    note->setWordWrap(true);
    stack->addWidget(note);
    ThemeStyle::follow(note, [note] {
        note->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::dim())));
    });

    // setCurrentIndex does not emit activated, so these initial selections never write back to the
    // preferences.
    select(m_microphone, m_preferences.audioInputId());
    select(m_speaker, m_preferences.audioOutputId());
    select(m_camera, m_preferences.cameraId());
    select(m_codec, m_preferences.codec());
    // Reads the codec from the preferences, not from the box, so it also covers a stored codec
    // that is disabled here.
    showCodecNote();
    select(m_fps, m_preferences.fps());

    // Connects a box's activated signal, which fires only on a user choice, to a setter that
    // receives the item data of the chosen row.
    const auto bind = [this](QComboBox *box, auto apply) {
        connect(box, &QComboBox::activated, this,
                [box, apply](int index) { apply(box->itemData(index)); });
    };
    bind(m_microphone, [this](const QVariant &v) { m_preferences.setAudioInputId(v.toString()); });
    bind(m_speaker, [this](const QVariant &v) { m_preferences.setAudioOutputId(v.toString()); });
    bind(m_camera, [this](const QVariant &v) { m_preferences.setCameraId(v.toString()); });
    // After a new codec is chosen the note is updated straight away.
    bind(m_codec, [this](const QVariant &v) {
        m_preferences.setCodec(v.toString());
        showCodecNote();
    });
    bind(m_fps, [this](const QVariant &v) { m_preferences.setFps(v.toInt()); });
}

void MediaSettingsRows::select(QComboBox *box, const QVariant &value)
{
    // A stored device that is gone matches no entry: nothing is shown selected.
    box->setCurrentIndex(box->findData(value));
}

void MediaSettingsRows::showCodecNote()
{
    const QString reason = m_preferences.codecUnavailableReason(m_preferences.codec());
    // A reason "R." becomes "R. VP8 is sent instead."; an empty reason gives empty text and a
    // hidden label.
    m_codecNote->setText(reason.isEmpty() ? QString()
                                          : reason + QStringLiteral(" VP8 is sent instead."));
    m_codecNote->setAccessibleName(m_codecNote->text());
    m_codecNote->setVisible(!reason.isEmpty());
}
