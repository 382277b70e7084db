#pragma once

#include "ui/ChannelFormRequest.h"

#include <QDialog>

#include <QCoro/QCoroTask>

class AppState;
class QLabel;
class QLineEdit;
class QPushButton;

// One form for three tasks: create a channel in a category, rename a
// category, create a category. "Save" stays disabled while the name is blank
// and while its request is in flight; the sheet closes once the server has
// answered, whatever the answer (a failure reaches the error alert).
class ChannelFormSheet : public QDialog {
    Q_OBJECT

public:
    ChannelFormSheet(AppState &state, ChannelFormRequest request, QWidget *parent = nullptr);

    const ChannelFormRequest &request() const { return m_request; }
    static QString title(const ChannelFormRequest &request);

    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isSaving() const { return m_saving; }

private:
    void updateSave();
    QCoro::Task<> save();

    AppState &m_state;
    ChannelFormRequest m_request;
    QLineEdit *m_name;
    QPushButton *m_cancel;
    QPushButton *m_save;
    bool m_saving = false;
};
