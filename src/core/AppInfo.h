#pragma once

#include <QString>

// Facts about this build of the program.
namespace AppInfo {

// The program version: the build's own version, else CORVALEN_VERSION, else "0.0.0".
// Computed once on first use.
QString version();

// The rule behind version(), with its inputs given.
QString resolveVersion(const QString &bundleVersion, const QString &environmentVersion);

// The platform the program runs on, as shown to the server and to the user:
// "macOS (Apple Silicon)" on Apple-silicon Macs, e.g. "Linux (x86_64)" here.
QString platformName();

} // namespace AppInfo
