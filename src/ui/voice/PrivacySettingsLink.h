#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Opens the desktop's settings page for the permission an error message is
// about ("Screen" → screen sharing, "Camera" → camera, else microphone).
// GNOME Settings and KDE System Settings are known; without either the
// shortcut is not offered.
namespace PrivacySettingsLink {

enum class Page { ScreenCapture, Camera, Microphone };

Page pageFor(const QString &message);

// The program and arguments that open `page`, when a known settings program
// is installed.
struct Command {
    QString program;
    QStringList arguments;
};
std::optional<Command> command(Page page);

bool available();
bool open(const QString &message);

} // namespace PrivacySettingsLink
