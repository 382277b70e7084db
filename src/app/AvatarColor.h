#pragma once

#include <QColor>
#include <QString>

// The fallback colour of an avatar, derived from the name so that a person
// keeps the same colour everywhere.
namespace AvatarColor {

inline constexpr int kPaletteSize = 8;

// djb2 over the name's Unicode code points, wrapping signed 64-bit.
qint64 hash(const QString &name);
// Palette index 0…7 for a hash.
int indexForHash(qint64 hash);
int index(const QString &name);
QColor palette(int index);
QColor color(const QString &name);

} // namespace AvatarColor
