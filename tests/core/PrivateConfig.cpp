// Every process of this suite keeps its settings in a folder of its own, so
// that tests running side by side (ctest -j, other suites) never share the
// settings file that the session fallback writes.

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PrivateConfigEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("CORVALEN_KEYCHAIN_CHILD"))
            return; // the child process was given its own folder already
        ASSERT_TRUE(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    }

private:
    QTemporaryDir m_dir;
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateConfigEnvironment);

} // namespace
