/*
 * Maps a permission error message to a settings page, then turns that page into a command for
 * GNOME Settings or, if that is missing, KDE System Settings. open runs the command detached.
 * available only asks whether either program can be found.
 */
#include "ui/voice/PrivacySettingsLink.h"

#include <QProcess>
#include <QStandardPaths>

namespace PrivacySettingsLink {

Page pageFor(const QString &message)
{
    // The checks run in this order, so a message that names both the screen and the camera opens
    // the screen-sharing page. A message with neither word, including an empty one, falls back to
    // the microphone page.
    if (message.contains(QLatin1String("Screen"), Qt::CaseInsensitive))
        return Page::ScreenCapture;
    if (message.contains(QLatin1String("Camera"), Qt::CaseInsensitive))
        return Page::Camera;
    return Page::Microphone;
}

std::optional<Command> command(Page page)
{
    const QString gnome = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!gnome.isEmpty()) {
        const QString panel = page == Page::ScreenCapture ? QStringLiteral("sharing")
                              : page == Page::Camera      ? QStringLiteral("camera")
                                                          : QStringLiteral("microphone");
        return Command{gnome, {panel}};
    }
    for (const QString &name :
         {QStringLiteral("systemsettings"), QStringLiteral("systemsettings5")}) {
        const QString kde = QStandardPaths::findExecutable(name);
        // KDE has a page for audio devices; camera and screen access have none.
        if (!kde.isEmpty())
            return page == Page::Microphone ? Command{kde, {QStringLiteral("kcm_pulseaudio")}}
                                            : Command{kde, {}};
    }
    return std::nullopt;
}

bool available()
{
    // Once a program is found, every branch of command returns a value for any page, so asking
    // about the microphone page answers for all three.
    return command(Page::Microphone).has_value();
}

bool open(const QString &message)
{
    const auto cmd = command(pageFor(message));
    if (!cmd)
        return false;
    return QProcess::startDetached(cmd->program, cmd->arguments);
}

} // namespace PrivacySettingsLink
