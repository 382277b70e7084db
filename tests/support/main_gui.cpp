#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    // Windows made by tests keep no local copy in the user's data folder.
    qputenv("CORVALEN_NO_LOCAL_COPY", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
