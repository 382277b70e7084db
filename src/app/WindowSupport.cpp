/*
 * Decides where the program's windows go. Pure functions choose a screen, a window and a fitted
 * rectangle from plain geometry, and the Qt-facing functions gather the real screens and widgets,
 * call those rules and apply the result. positionOnPrimary() fits one window on the screen under
 * the pointer. bringForward() picks among the top-level windows, shows, raises and activates the
 * chosen one, then fits it on the main screen.
 */
#include "app/WindowSupport.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace WindowSupport {

// Example: frames (0,0,1920,1080) and (1920,0,1280,1024) with the cursor at (2000,500) give 1; a
// cursor in a gap between screens falls back to mainIndex.
int chooseActiveScreen(const QList<QRect> &frames, const QPoint &cursor, int mainIndex)
{
    for (int i = 0; i < frames.size(); ++i) {
        if (frames[i].contains(cursor))
            return i;
    }
    if (mainIndex >= 0 && mainIndex < frames.size())
        return mainIndex;
    return frames.isEmpty() ? -1 : 0;
}

// Example: current 1200x820 on a visible area of 1366x768 at (0,0), no chrome: the width stays
// 1200, the height is cut to 768-60 = 708, and the left and top become (1366-1200)/2 = 83 and
// (768-708)/2 = 30.
QRect fitOnScreen(const QSize &current, const QRect &visible, const QSize &chrome)
{
    const QSize minimum = kMinimumSize + chrome;
    const int width =
        std::min(std::max(current.width(), minimum.width()), visible.width() - kHorizontalMargin);
    const int height =
        std::min(std::max(current.height(), minimum.height()), visible.height() - kVerticalMargin);
    // On a screen no wider or taller than its margin the size would be zero or less; it is held at
    // 1 so the rect stays valid.
    QRect rect(0, 0, std::max(width, 1), std::max(height, 1));
    // Centre on the exact midpoint; QRect::center() rounds down one pixel.
    rect.moveLeft(visible.x() + (visible.width() - rect.width()) / 2);
    rect.moveTop(visible.y() + (visible.height() - rect.height()) / 2);
    return rect;
}

int chooseForwardWindow(const QList<WindowCandidate> &windows)
{
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; i < windows.size(); ++i) {
        if (!windows[i].canBecomeKey)
            continue;
        // Multiplied in 64 bits so large sizes cannot overflow; the strict > keeps the earlier
        // window on a tie.
        const qint64 area = qint64(windows[i].size.width()) * windows[i].size.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    // When no window can take focus, the first one is still brought forward.
    if (best < 0 && !windows.isEmpty())
        return 0;
    return best;
}

namespace {

QScreen *mainScreen()
{
    if (QWindow *focus = QGuiApplication::focusWindow(); focus && focus->screen())
        return focus->screen();
    return QGuiApplication::primaryScreen();
}

void applyGeometry(QWidget *window, QScreen *screen)
{
    const QSize chrome = chromeSize(window);
    const QRect target = fitOnScreen(window->size(), screen->availableGeometry(), chrome);
    // On a screen too small for the usual minimum the window follows the
    // screen rather than spilling off it.
    window->setMinimumSize((kMinimumSize + chrome).boundedTo(target.size()));
    if (window->windowHandle() && window->windowHandle()->screen() != screen)
        window->windowHandle()->setScreen(screen);
    window->setGeometry(target);
    window->update();
}

bool canBecomeKey(const QWidget *window)
{
    return !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
           !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus) &&
           (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog);
}

// One of the program's windows: on screen, or closed (hidden on purpose;
// closing also drops the platform window). A widget never shown is not one.
bool isProgramWindow(const QWidget *widget)
{
    if (!widget->isWindow())
        return false;
    if (widget->isVisible())
        return true;
    // A hidden dialog, or a window Qt has only hidden on its own, does not count; a Window hidden
    // by an explicit hide() or close() does.
    return widget->windowType() == Qt::Window &&
           widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

} // namespace

QSize chromeSize(QWidget *window)
{
    const auto *main = qobject_cast<const QMainWindow *>(window);
    if (!main)
        return QSize(0, 0);
    const QWidget *menu = main->menuWidget();
    if (!menu || menu->isHidden())
        return QSize(0, 0);
    if (const auto *bar = qobject_cast<const QMenuBar *>(menu); bar && bar->isNativeMenuBar())
        return QSize(0, 0);
    // The height the main window's layout gives the bar at this width.
    const int height = menu->hasHeightForWidth() ? menu->heightForWidth(window->width())
                                                 : menu->sizeHint().height();
    return QSize(0, std::max(height, 0));
}

QScreen *activeScreen()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<QRect> frames;
    frames.reserve(screens.size());
    for (const QScreen *screen : screens)
        frames.append(screen->geometry());
    // indexOf gives -1 when mainScreen() is null or not in the list, and chooseActiveScreen then
    // falls back to screen 0.
    const int index =
        chooseActiveScreen(frames, QCursor::pos(), int(screens.indexOf(mainScreen())));
    return index < 0 ? nullptr : screens[index];
}

void positionOnPrimary(QWidget *window)
{
    if (!window)
        return;
    if (QScreen *screen = activeScreen())
        applyGeometry(window, screen);
}

void bringForward()
{
    // A window closed before this runs is still the program's window: it
    // comes back, as the user asked the program to come forward.
    QList<QWidget *> windows;
    QList<WindowCandidate> candidates;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!isProgramWindow(widget))
            continue;
        windows.append(widget);
        candidates.append({widget->frameGeometry().size(), canBecomeKey(widget)});
    }
    const int index = chooseForwardWindow(candidates);
    if (index < 0)
        return;
    QWidget *window = windows[index];
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();

    // Unlike positionOnPrimary(), this ignores the pointer: it uses the focused window's screen or
    // the primary one, then the first screen, then the window's own screen.
    QScreen *screen = mainScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    applyGeometry(window, screen);
    // Activated again after the geometry change, which may have moved the window to another
    // screen.
    window->activateWindow();
}

} // namespace WindowSupport
