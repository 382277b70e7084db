#include "app/AvatarColor.h"

#include "theme/Theme.h"

#include <array>
#include <limits>

namespace AvatarColor {

qint64 hash(const QString &name)
{
    // Unsigned arithmetic wraps by definition; the bit pattern equals the
    // wrapping signed result.
    quint64 h = 5381;
    for (const char32_t scalar : name.toUcs4())
        h = h * 33 + scalar;
    return qint64(h);
}

int indexForHash(qint64 hash)
{
    // The most negative value has no absolute value; it is a multiple of 8,
    // so index 0 is what its remainder gives.
    if (hash == std::numeric_limits<qint64>::min())
        return 0;
    return int((hash < 0 ? -hash : hash) % kPaletteSize);
}

int index(const QString &name)
{
    return indexForHash(hash(name));
}

QColor palette(int index)
{
    static const std::array<QString, kPaletteSize> colours = {
        QStringLiteral("#5865F2"), QStringLiteral("#2BAC76"), QStringLiteral("#E01D5A"),
        QStringLiteral("#F0B232"), QStringLiteral("#8B5CF6"), QStringLiteral("#1264A3"),
        QStringLiteral("#E67E22"), QStringLiteral("#1ABC9C"),
    };
    return Theme::hex(colours.at(std::size_t(index) % kPaletteSize));
}

QColor color(const QString &name)
{
    return palette(index(name));
}

} // namespace AvatarColor
