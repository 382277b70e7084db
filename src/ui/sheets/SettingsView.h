#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

class AppState;
class AuthStore;
class AvatarView;
class LocalCopyRows;
class QButtonGroup;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The user's settings: display name and avatar, appearance, and the
// program's version. The theme picker stores its choice under "theme" and
// switches the appearance only when the user changes it; at start-up the
// window follows the system.
class SettingsView : public QDialog {
    Q_OBJECT

public:
    SettingsView(AuthStore &auth, AppState &state, QWidget *parent = nullptr);

    // The place for the audio and video rows, between the appearance and the
    // version line; they arrive with their own heading and divider.
    void addMediaRows(QWidget *rows);

    // "dark" or "light": the stored choice, "dark" when none is stored.
    static QString storedTheme();
    QString theme() const { return m_theme; }
    // What the picker does on a change: store the value and switch the appearance.
    void setTheme(const QString &value);

    // The registered MIME type for the file's extension, "image/png" when none.
    static QString mimeTypeForFile(const QString &path);
    // Reads the file whole and starts the avatar upload without waiting;
    // false (and nothing sent) when the file cannot be read.
    bool uploadAvatarFile(const QString &path);
    // Opens the image chooser (window-modal); it uploads what is chosen.
    void chooseAvatar();
    QFileDialog *imageChooser() const;

    // "Version <version> · <platform>".
    static QString versionLine();

    QLineEdit *displayNameField() const { return m_displayName; }
    AvatarView *avatar() const { return m_avatar; }
    QPushButton *saveProfileButton() const { return m_saveProfile; }
    QPushButton *uploadAvatarButton() const { return m_upload; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *darkButton() const { return m_dark; }
    QPushButton *lightButton() const { return m_light; }
    QLabel *profileStatus() const { return m_profileStatus; }
    LocalCopyRows *localCopyRows() const { return m_localCopy; }

private:
    QCoro::Task<> saveProfile();
    void refreshAvatar();
    void showProfileError();

    AuthStore &m_auth;
    AppState &m_state;
    QString m_theme;
    AvatarView *m_avatar;
    QLineEdit *m_displayName;
    QPushButton *m_upload;
    QPushButton *m_saveProfile;
    QLabel *m_profileStatus;
    QPushButton *m_done;
    QPushButton *m_dark;
    QPushButton *m_light;
    QButtonGroup *m_themeGroup;
    QWidget *m_media;
    QVBoxLayout *m_mediaRows;
    LocalCopyRows *m_localCopy = nullptr;
    // Clears itself when the chooser closes, also while this sheet is being
    // destroyed (a slot on `destroyed` would then run on a half-destroyed sheet).
    QPointer<QFileDialog> m_chooser;
    bool m_watchingErrors = false;
};
