#pragma once

#include <QString>
#include <QUrl>

// Deployment settings fixed when the program is built.
namespace BuildSettings {

// The server address the sign-in screen starts with.
QString defaultServer();

// The release feed (…/releases/v3/macos.json); empty when the build has none,
// in which case the update check is skipped.
QUrl feedURL();

} // namespace BuildSettings
