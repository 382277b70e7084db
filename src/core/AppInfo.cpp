/*
 * Reports the running build's version and platform label: the version comes from a build define,
 * then an environment variable, then a fixed fallback.
 */
#include "core/AppInfo.h"

#include <QSysInfo>

#ifndef CORVALEN_BUNDLE_VERSION
// Empty when the build names no version, so resolveVersion falls through to the environment.
#define CORVALEN_BUNDLE_VERSION ""
#endif

namespace AppInfo {

QString resolveVersion(const QString &bundleVersion, const QString &environmentVersion)
{
    if (!bundleVersion.isEmpty())
        return bundleVersion;
    if (!environmentVersion.isEmpty())
        return environmentVersion;
    return QStringLiteral("0.0.0");
}

QString version()
{
    // A function-local static, so CORVALEN_VERSION is read once and later changes to it go unseen.
    static const QString value = resolveVersion(QStringLiteral(CORVALEN_BUNDLE_VERSION),
                                                qEnvironmentVariable("CORVALEN_VERSION"));
    return value;
}

QString platformName()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
#if defined(Q_OS_MACOS)
    if (arch == QLatin1String("arm64"))
        return QStringLiteral("macOS (Apple Silicon)");
    return QStringLiteral("macOS (Intel)");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows (%1)").arg(arch);
#else
    const QString kernel = QSysInfo::kernelType();
    // Capitalises only the first letter of the kernel type, e.g. "linux" becomes "Linux".
    const QString os =
        kernel.isEmpty() ? QStringLiteral("Unix") : kernel.at(0).toUpper() + kernel.mid(1);
    return QStringLiteral("%1 (%2)").arg(os, arch);
#endif
}

} // namespace AppInfo
