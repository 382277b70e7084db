#pragma once

#include <QUrl>

#include <chrono>

class Clock;

// Which picture addresses failed lately, shared by every view: a failed
// picture is asked for again when it is shown again, but not before its
// back-off has passed (5 s, doubling up to 5 min), so a broken or hostile
// address is not fetched on every repaint. Main thread only.
namespace ImageRetry {

inline constexpr std::chrono::seconds kFirstDelay{5};
inline constexpr std::chrono::seconds kLongestDelay{300};

// False while a failure's back-off runs.
bool mayTry(const QUrl &url);
void failed(const QUrl &url);
void succeeded(const QUrl &url);
void clear();
// The clock the back-off is measured with (nullptr: the system's).
void setClock(Clock *clock);

} // namespace ImageRetry
