#pragma once

#include "theme/Theme.h"

#include <QColor>
#include <QString>

#include <optional>

// The fixed style block every message body is rendered with, and the values
// of its rules that the renderer applies itself where Qt's CSS support stops.
namespace MessageStyle {

// Exactly 625 bytes of ASCII: ten lines, each ended by a line feed.
const QString &block();

inline constexpr int bodyPixelSize = 14;
inline constexpr int codePixelSize = 13;
// The largest text a body may show: that of the window's own headings.
inline constexpr int headingPixelSize = 17;
inline constexpr int listIndent = 22;
inline constexpr int quotePadding = 10;
inline constexpr int quoteBarWidth = 3;
inline constexpr int preRadius = 5;
inline constexpr int prePadding = 8;

QColor bodyColor();      // #D1D2D3
QColor codeBackground(); // #2B2D31
QColor quoteBarColor();  // #4A4D55

// The text colours of a body. The block's own values are light text for a
// dark panel; on the light panel they would be unreadable (white bold text on
// white), so there body text and bold text take the theme's text colour,
// quotes its secondary text colour and links the accent. Code keeps its dark
// box and light text in both appearances.
struct TextColors {
    QColor text;   // body text and list markers
    QColor strong; // bold runs
    QColor quote;  // quoted text
    QColor link;
};
TextColors textColors(Theme::Appearance appearance);
TextColors textColors(); // for the appearance in effect now

// Which of the colours above a run of the imported body takes; None for runs
// whose colour is kept as imported (code, colours a body sets itself).
enum class ColorRole { None, Text, Strong, Quote, Link };
// The role of an imported run from its colour (absent: body text).
ColorRole roleOfImported(const std::optional<QColor> &foreground);
QColor colorFor(ColorRole role, const TextColors &colors);

} // namespace MessageStyle
