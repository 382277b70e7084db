#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AuthStore;
class QLabel;
class QPushButton;
class UpdateChecker;

// The signed-in layout. Lives exactly as long as the session; owns the
// session's update checker. This first form shows who is signed in, the
// first workspace with its channels, and a sign-out button.
class MainView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loaded)

public:
    explicit MainView(AuthStore *auth, QWidget *parent = nullptr);

    UpdateChecker *updates() const { return m_updates; }
    bool isLoaded() const { return m_loaded; }
    QString workspaceName() const;
    QStringList channelNames() const { return m_channels; }
    QPushButton *signOutButton() const { return m_signOut; }

signals:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> start();
    QCoro::Task<> signOut();
    void refreshUser();
    void applyTheme();

    AuthStore *m_auth;
    UpdateChecker *m_updates;
    bool m_started = false;
    bool m_loaded = false;
    QStringList m_channels;
    QLabel *m_user;
    QLabel *m_workspace;
    QLabel *m_channelList;
    QPushButton *m_signOut;
};
