#pragma once

#include <QWidget>

class MediaPreferences;
class QComboBox;
class QLabel;

// The "Audio" and "Video" rows of the settings sheet: microphone, speaker,
// camera, video codec and frame rate, bound to the media preferences. The
// device lists are read once, when the rows are made (the sheet opening).
class MediaSettingsRows : public QWidget {
    Q_OBJECT
public:
    explicit MediaSettingsRows(MediaPreferences &preferences, QWidget *parent = nullptr);

    QComboBox *microphonePicker() const { return m_microphone; }
    QComboBox *speakerPicker() const { return m_speaker; }
    QComboBox *cameraPicker() const { return m_camera; }
    QComboBox *codecPicker() const { return m_codec; }
    QComboBox *frameRatePicker() const { return m_fps; }
    // Shown when the stored codec cannot be sent here.
    QLabel *codecNote() const { return m_codecNote; }

private:
    void select(QComboBox *box, const QVariant &value);
    void showCodecNote();

    MediaPreferences &m_preferences;
    QComboBox *m_microphone;
    QComboBox *m_speaker;
    QComboBox *m_camera;
    QComboBox *m_codec;
    QComboBox *m_fps;
    QLabel *m_codecNote;
};
