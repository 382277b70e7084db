#pragma once

#include <functional>

class QWidget;

// Work that a window's first frame does not need waits until that frame is
// on screen: it runs once the window's first expose has been handled (the
// frame painted), or after kLatestMs for a window that is never exposed
// (minimised, covered), so it always happens. Call when the window is shown;
// the job is dropped with the window.
namespace FirstFrame {

inline constexpr int kLatestMs = 500;

void after(QWidget *window, std::function<void()> job);

} // namespace FirstFrame
