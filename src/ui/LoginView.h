#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

class AuthStore;
class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in screen: one card to sign in to a server, or to create an
// account there. Success is not handled here: the store publishes the
// session and the root view replaces this screen.
class LoginView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool registering READ isRegistering NOTIFY registeringChanged)

public:
    // `defaultServer` is the Server URL field's initial text.
    LoginView(AuthStore *auth, const QString &defaultServer, QWidget *parent = nullptr);
    explicit LoginView(AuthStore *auth, QWidget *parent = nullptr);

    static constexpr int kCardWidth = 380;
    static constexpr int kCardPadding = 28;

    bool isBusy() const { return m_busy; }
    bool isRegistering() const { return m_registering; }

    // Runs the primary button's action when the button is enabled.
    void submit();
    // The mode link: flips between signing in and creating an account and
    // clears the store's error. The fields keep their text.
    void toggleMode();

    QLineEdit *serverField() const { return m_server; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *primaryButton() const { return m_button; }
    QPushButton *modeLink() const { return m_modeLink; }
    QLabel *errorLabel() const { return m_error; }
    QWidget *card() const { return m_card; }

signals:
    void busyChanged();
    void registeringChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> run();
    void setBusy(bool busy);
    void refresh();
    void refreshError();
    void applyTheme();
    QWidget *field(const QString &label, QLineEdit *input);

    AuthStore *m_auth;
    bool m_busy = false;
    bool m_registering = false;

    QWidget *m_card;
    QLabel *m_title;
    QLineEdit *m_server;
    QLineEdit *m_username;
    QLineEdit *m_email;
    QLineEdit *m_password;
    QWidget *m_usernameRow = nullptr;
    QLabel *m_error;
    QPushButton *m_button;
    QPushButton *m_modeLink;
    QList<QLabel *> m_labels;
};
