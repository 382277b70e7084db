#pragma once

#include <QDialog>

class QAbstractButton;
class VoiceService;

// The share sheet: the displays and windows the share button loaded, by
// kind. Choosing one starts the share and closes the sheet.
class ScreenSharePicker : public QDialog {
    Q_OBJECT
public:
    ScreenSharePicker(VoiceService &voice, QWidget *parent);

    QList<QAbstractButton *> rows() const { return m_rows; }
    QAbstractButton *cancelButton() const { return m_cancel; }

private:
    VoiceService &m_voice;
    QList<QAbstractButton *> m_rows;
    QAbstractButton *m_cancel;
};
