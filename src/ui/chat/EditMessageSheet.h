#pragma once

#include "core/Wire.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The window-modal sheet that edits a message's text: "Edit message", the
// plain text, Cancel and Save (the default button). Save hands the new body
// to `onSave`; the formatting the message had is not kept. When `onSave`
// answers false (the text is too long to send) the sheet stays open with the
// text and says why.
class EditMessageSheet : public QDialog {
    Q_OBJECT

public:
    EditMessageSheet(const Message &message, const QString &text, QWidget *parent);

    std::function<bool(const Message &message, const QString &html)> onSave;

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Hidden until a save fails.
    QLabel *errorLabel() const { return m_error; }
    const Message &message() const { return m_message; }

private:
    Message m_message;
    QPlainTextEdit *m_field;
    QLabel *m_error;
    QPushButton *m_save;
    QPushButton *m_cancel;
};
