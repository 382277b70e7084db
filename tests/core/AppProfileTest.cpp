/*
 * Drives AppProfile::validate with a table of candidate names and checks fromEnvironment against
 * the process environment. An accepted name comes back unchanged. A refused one gives an error
 * whose message starts with the variable's name and stays on one line. The table allows the empty
 * name and sets the length limit between 32 and 33 characters. It refuses path pieces, a lone dot,
 * spaces, a trailing newline, non-ASCII letters and shell punctuation.
 */
#include "core/AppProfile.h"

#include <gtest/gtest.h>

struct ProfileCase {
    const char *name;
    bool allowed;
};

class AppProfileName : public ::testing::TestWithParam<ProfileCase> {};

// A profile's name goes into a credential key and a socket path: only plain
// names pass, and a refused one is named in the error.
TEST_P(AppProfileName, OnlyPlainShortNamesPass)
{
    const QString name = QString::fromUtf8(GetParam().name);
    const auto result = AppProfile::validate(name);
    ASSERT_EQ(result.ok(), GetParam().allowed) << GetParam().name;
    if (result.ok()) {
        EXPECT_EQ(*result, name);
    } else {
        EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("CORVALEN_PROFILE must be")))
            << result.error().message.toStdString();
        // The "second\n" case is the one this guards: naming the refused value must not carry its
        // newline into the message.
        EXPECT_FALSE(result.error().message.contains(QLatin1Char('\n')));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppProfileName,
    ::testing::Values(ProfileCase{"", true}, ProfileCase{"second", true},
                      ProfileCase{"Maya_2-test", true},
                      ProfileCase{"abcdefghijklmnopqrstuvwxyz012345", true},   // 32
                      ProfileCase{"abcdefghijklmnopqrstuvwxyz0123456", false}, // 33
                      ProfileCase{"../x", false}, ProfileCase{"x y", false},
                      ProfileCase{"a/b", false}, ProfileCase{".", false},
                      ProfileCase{"second\n", false}, ProfileCase{"caf\xc3\xa9", false},
                      ProfileCase{"a;rm -rf", false}));

// A set value is validated like any other name, so a path-like value is refused. With the variable
// unset the result is ok and holds an empty name, the same as the default profile.
TEST(AppProfile, ReadsTheEnvironment)
{
    qputenv("CORVALEN_PROFILE", "second");
    EXPECT_EQ(AppProfile::fromEnvironment(),
              (Result<QString, AppProfile::InvalidName>(QStringLiteral("second"))));
    qputenv("CORVALEN_PROFILE", "../../etc");
    EXPECT_FALSE(AppProfile::fromEnvironment().ok());
    // Unsetting also leaves the environment clean for tests that run after this one.
    qunsetenv("CORVALEN_PROFILE");
    EXPECT_EQ(AppProfile::fromEnvironment(), (Result<QString, AppProfile::InvalidName>(QString())));
}
