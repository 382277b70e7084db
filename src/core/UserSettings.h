#pragma once

#include <QSettings>

namespace UserSettings {

// The program's one settings file (appearance, window place, devices, the
// local copy's limit, and the session when no credential store is there).
inline QSettings open()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvalen"),
                     QStringLiteral("Corvalen"));
}

} // namespace UserSettings
