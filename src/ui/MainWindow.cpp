#include "ui/MainWindow.h"

#include "app/AppIcon.h"
#include "app/WindowSupport.h"
#include "theme/Theme.h"
#include "ui/FirstFrame.h"
#include "ui/RootView.h"
#include "ui/ThemeStyle.h"

#include <QMenuBar>

MainWindow::MainWindow(AuthStore *auth, QWidget *parent)
    : QMainWindow(parent), m_root(new RootView(auth))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Corvalen"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCentralWidget(m_root);
    applyContentSizes();
    // The in-window menu bar takes the window's colours, so it does not sit
    // as a light strip over a dark window.
    ThemeStyle::follow(this, [this] {
        menuBar()->setStyleSheet(
            QStringLiteral("QMenuBar { background: %1; color: %2; border-bottom: 1px solid %3; }"
                           "QMenuBar::item { background: transparent; padding: 4px 10px; }"
                           "QMenuBar::item:selected { background: %4; }")
                .arg(ThemeStyle::css(Theme::bg()), ThemeStyle::css(Theme::text()),
                     ThemeStyle::css(Theme::border()), ThemeStyle::css(Theme::hover())));
    });
}

void MainWindow::applyContentSizes()
{
    const QSize chrome = WindowSupport::chromeSize(this);
    setMinimumSize(WindowSupport::kMinimumSize + chrome);
    resize(WindowSupport::kInitialSize + chrome);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Drawing the icon at every size the desktop may ask for, and handing
    // them all to the window system, is not needed for the first frame.
    FirstFrame::after(this, [this] { setWindowIcon(AppIcon::icon()); });
}
