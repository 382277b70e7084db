#pragma once

#include <QDialog>

#include <QCoro/QCoroTask>

class AppState;
class QLabel;
class QLineEdit;
class QPushButton;

// Joins a workspace with an invite code. "Join" waits for the server: on
// success the joined workspace is selected and the dialog closes; a refused
// code (unknown, expired) keeps the dialog and its text while the window's
// error alert says why. The sheet names the server the code is sent to.
class JoinWorkspaceDialog : public QDialog {
    Q_OBJECT

public:
    explicit JoinWorkspaceDialog(AppState &state, QWidget *parent = nullptr);

    QLineEdit *codeField() const { return m_code; }
    QLabel *serverLabel() const { return m_server; }
    // Fills in a code (from an invite link); the user still presses "Join".
    void setCode(const QString &code);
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
    QLabel *m_server;
    QPushButton *m_cancel;
    QPushButton *m_join;
    bool m_joining = false;
};
