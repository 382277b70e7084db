#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QObject;
class QWidget;

// Small helpers for screens that draw with the theme's colours.
namespace ThemeStyle {

// "#RRGGBB" or "rgba(…)" for style sheets.
QString css(const QColor &colour);

// A font of the given size in device-independent pixels (the layout's unit).
QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// Calls `apply` now and again whenever the appearance changes, for as long
// as `context` lives. Style sheets do not re-resolve colours by themselves.
void follow(QObject *context, const std::function<void()> &apply);

} // namespace ThemeStyle
