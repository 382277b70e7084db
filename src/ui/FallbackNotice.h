#pragma once

#include <QFrame>

class KeychainStore;
class QLabel;
class QPushButton;

// A strip above the window's content while the session is kept in the
// plaintext settings file instead of the credential store: it says so and
// how to fix it, without stopping the user. "Dismiss" hides it until the
// store's answer changes again.
class FallbackNotice : public QFrame {
    Q_OBJECT

public:
    explicit FallbackNotice(KeychainStore *keychain, QWidget *parent = nullptr);

    QLabel *textLabel() const { return m_text; }
    QPushButton *dismissButton() const { return m_dismiss; }

private:
    void sync();
    void applyTheme();

    KeychainStore *m_keychain;
    QLabel *m_text;
    QPushButton *m_dismiss;
    bool m_dismissed = false;
};
