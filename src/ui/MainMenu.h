#pragma once

#include <functional>

class QMenuBar;
class QWidget;

// The main menu: the application menu and Edit. The edit actions act on
// whichever text field has the keyboard focus.
namespace MainMenu {

struct Actions {
    std::function<void()> about;
    std::function<void()> hide;
    std::function<void()> quit;
};

void install(QMenuBar *bar, const Actions &actions);

// Sends a standard edit action (undo, redo, cut, copy, paste, selectAll) to
// the focused widget if it has one by that name; true when it did.
bool sendToFocus(const char *action);

} // namespace MainMenu
