/*
 * Checks AppInfo's version and platform strings. A table drives resolveVersion: a non-empty bundle
 * version wins over the environment value, an empty one falls back to it, and both empty give
 * "0.0.0". The platform name must end with ')', and on Linux builds it must also start with "Linux
 * (".
 */
#include "core/AppInfo.h"

#include <gtest/gtest.h>

struct VersionCase {
    const char *bundle;
    const char *environment;
    const char *expected;
};

class AppInfoVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(AppInfoVersion, TakesBundleThenEnvironmentThenZero)
{
    const auto &c = GetParam();
    EXPECT_EQ(
        AppInfo::resolveVersion(QString::fromUtf8(c.bundle), QString::fromUtf8(c.environment)),
        QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppInfoVersion,
                         ::testing::Values(VersionCase{"3.0.70", "9.9.9", "3.0.70"},
                                           VersionCase{"", "3.1.0", "3.1.0"},
                                           VersionCase{"", "", "0.0.0"}));

TEST(AppInfo, BuildVersionIsTheProjectVersion)
{
    EXPECT_EQ(AppInfo::version(), QStringLiteral("3.0.70"));
}

TEST(AppInfo, PlatformNameNamesSystemAndArchitecture)
{
    const QString name = AppInfo::platformName();
#if defined(Q_OS_LINUX)
    EXPECT_TRUE(name.startsWith(QLatin1String("Linux ("))) << name.toStdString();
#endif
    EXPECT_TRUE(name.endsWith(QLatin1Char(')')));
}
