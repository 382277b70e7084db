#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    // Windows made by tests keep no local copy in the user's data folder.
    qputenv("CORVALEN_NO_LOCAL_COPY", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test program keeps its settings, and the session copy they may
    // hold, to itself: a session one test saved is never restored by another.
    // Programs a test starts inherit the marker and keep the folder they are
    // given.
    QTemporaryDir settings;
    if (settings.isValid() && !qEnvironmentVariableIsSet("CORVALEN_TEST_OWN_CONFIG")) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
        qputenv("CORVALEN_TEST_OWN_CONFIG", "1");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
