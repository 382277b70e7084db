#pragma once

#include <QApplication>

// The widget targets run on Qt's offscreen platform, in one application
// made before the first input.
inline void startGuiApp(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
}
