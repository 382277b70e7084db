#include "ui/MainWindow.h"

#include "app/AppIcon.h"
#include "app/WindowSupport.h"
#include "ui/RootView.h"

MainWindow::MainWindow(AuthStore *auth, QWidget *parent)
    : QMainWindow(parent), m_root(new RootView(auth))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Corvalen"));
    setWindowIcon(AppIcon::icon());
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCentralWidget(m_root);
    setMinimumSize(WindowSupport::kMinimumSize);
    resize(WindowSupport::kInitialSize);
}
