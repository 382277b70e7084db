#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Which screen the window belongs on, how big it may be there, and bringing
// it in front of the user.
namespace WindowSupport {

inline constexpr QSize kInitialSize{1200, 820};
inline constexpr QSize kMinimumSize{1080, 680};
// Room kept free around the window on its screen's visible area.
inline constexpr int kHorizontalMargin = 40;
inline constexpr int kVerticalMargin = 60;

// The rules, on plain geometry so that any screen arrangement can be checked.

// The first screen (in the system's order) whose frame contains the cursor,
// else mainIndex when it is a valid index, else the first screen, else -1.
int chooseActiveScreen(const QList<QRect> &frames, const QPoint &cursor, int mainIndex);

// The window's size raised to the minimum, then lowered to what fits in
// `visible` with the margins, centred on `visible`. The sizes above are the
// content's: `chrome` is what the window adds around it (an in-window menu
// bar), so the minimum of the window is kMinimumSize + chrome.
QRect fitOnScreen(const QSize &current, const QRect &visible, const QSize &chrome = QSize(0, 0));

struct WindowCandidate {
    QSize size;
    bool canBecomeKey = true;
};

// The window to bring forward: the largest one that can take focus (the
// earlier one on equal areas), else the first one, else -1.
int chooseForwardWindow(const QList<WindowCandidate> &windows);

// The same rules applied to the real screens and windows.

// What the window adds around its content: for a main window, its menu bar
// where that is inside the window (nothing for a global menu bar, nothing
// while the bar is empty).
QSize chromeSize(QWidget *window);

// The screen under the mouse pointer, else the main screen (the one holding
// the focused window, else the primary one), else the first; null if none.
QScreen *activeScreen();

// Sizes and centres `window` on activeScreen(); leaves it as it is without one.
void positionOnPrimary(QWidget *window);

// Raises the program's largest window, focuses it and re-fits it on the main
// screen. A window closed (hidden) since is shown again.
void bringForward();

} // namespace WindowSupport
