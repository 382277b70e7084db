#pragma once

#include <QDialog>

#include <QCoro/QCoroTask>

class AppState;
class QLineEdit;
class QPushButton;

// Joins a workspace with an invite code. "Join" waits for the server: on
// success the joined workspace is selected and the dialog closes; a refused
// code (unknown, expired) keeps the dialog and its text while the window's
// error alert says why.
class JoinWorkspaceDialog : public QDialog {
    Q_OBJECT

public:
    explicit JoinWorkspaceDialog(AppState &state, QWidget *parent = nullptr);

    QLineEdit *codeField() const { return m_code; }
    QPushButton *joinButton() const { return m_join; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isJoining() const { return m_joining; }

signals:
    // A join attempt has ended; `joined` tells how.
    void attemptFinished(bool joined);

private:
    QCoro::Task<> join();
    void updateJoin();

    AppState &m_state;
    QLineEdit *m_code;
    QPushButton *m_cancel;
    QPushButton *m_join;
    bool m_joining = false;
};
