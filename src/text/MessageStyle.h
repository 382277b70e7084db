#pragma once

#include <QColor>
#include <QString>

// The fixed style block every message body is rendered with, and the values
// of its rules that the renderer applies itself where Qt's CSS support stops.
// These colours do not follow the light or dark appearance.
namespace MessageStyle {

// Exactly 625 bytes of ASCII: ten lines, each ended by a line feed.
const QString &block();

inline constexpr int bodyPixelSize = 14;
inline constexpr int codePixelSize = 13;
inline constexpr int listIndent = 22;
inline constexpr int quotePadding = 10;
inline constexpr int quoteBarWidth = 3;
inline constexpr int preRadius = 5;
inline constexpr int prePadding = 8;

QColor bodyColor();      // #D1D2D3
QColor codeBackground(); // #2B2D31
QColor quoteBarColor();  // #4A4D55

} // namespace MessageStyle
