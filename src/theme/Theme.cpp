/*
 * Turns hexadecimal colour texts into QColor values and defines the palette's accessor functions.
 * hex strips '#' from both ends, scans the rest as one hexadecimal number and splits it into byte
 * channels. It takes alpha from the lowest byte only when eight characters remain. Each
 * appearance-dependent colour is a function-local DynamicColor built on first use and resolved
 * against AppearanceController's appearance on every call, while each fixed colour is parsed once
 * and cached.
 */
#include "theme/Theme.h"

#include <limits>

namespace Theme {

namespace {

// Reads a hexadecimal number the way a standard scanner does: leading white
// space skipped, optional 0x/0X, stops at the first non-digit, saturates on
// overflow, 0 when no digit is read.
quint64 scanHex(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    // The prefix is skipped only when both characters are present, so a lone "0" is read as the
    // digit zero.
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X'))
        i += 2;
    quint64 value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        // Checked before shifting: once the value exceeds max >> 4, another digit would push set
        // bits off the top, so the result saturates to all ones instead; leading zeros never
        // trigger this.
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            overflow = true;
        value = (value << 4) | quint64(digit);
    }
    // A saturated value makes every channel 0xFF.
    return overflow ? std::numeric_limits<quint64>::max() : value;
}

QStringView trimHashes(QStringView text)
{
    // Every leading and trailing '#' goes, so "##1264A3#" reads like "1264A3"; an inner '#' is a
    // non-digit and ends the scan instead.
    while (!text.isEmpty() && text.front() == u'#')
        text = text.mid(1);
    while (!text.isEmpty() && text.back() == u'#')
        text.chop(1);
    return text;
}

} // namespace

QColor hex(const QString &text)
{
    const QStringView trimmed = trimHashes(text);
    const quint64 value = scanHex(trimmed);
    // Each channel is one byte of the scanned value: for "#1264A3" the value 0x1264A3 gives red
    // 0x12 (shift 16), green 0x64 (shift 8) and blue 0xA3 (shift 0).
    const auto channel = [value](int shift) { return int((value >> shift) & 0xFF); };
    // Characters are counted as Unicode scalars, not UTF-16 units.
    if (trimmed.toUcs4().size() == 8)
        return QColor::fromRgb(channel(24), channel(16), channel(8), channel(0));
    // Any other length uses only the low three bytes, with alpha left opaque; a text with no
    // digits gives black.
    return QColor::fromRgb(channel(16), channel(8), channel(0));
}

QColor DynamicColor::resolve(Appearance appearance) const
{
    // Parses the chosen text on every call, so the result follows the appearance passed in rather
    // than being cached.
    return hex(appearance == Appearance::Dark ? dark : light);
}

QColor DynamicColor::resolve() const
{
    return resolve(currentAppearance());
}

DynamicColor dynamic(const QString &light, const QString &dark)
{
    return DynamicColor{light, dark};
}

// Defines nameColor(), returning a DynamicColor built once on first call as a function-local
// static, and name(), which resolves that colour for the current appearance each time it is
// called.
#define CORVALEN_DYNAMIC(name, lightHex, darkHex)                                                  \
    const DynamicColor &name##Color()                                                              \
    {                                                                                              \
        static const DynamicColor color =                                                          \
            dynamic(QStringLiteral(lightHex), QStringLiteral(darkHex));                            \
        return color;                                                                              \
    }                                                                                              \
    QColor name()                                                                                  \
    {                                                                                              \
        return name##Color().resolve();                                                            \
    }

CORVALEN_DYNAMIC(bg, "#FFFFFF", "#1A1D21")
CORVALEN_DYNAMIC(sidebar, "#F2F3F5", "#19171D")
CORVALEN_DYNAMIC(panel, "#FFFFFF", "#222529")
CORVALEN_DYNAMIC(input, "#E9EAEC", "#2B2D31")
CORVALEN_DYNAMIC(text, "#111214", "#D1D2D3")
CORVALEN_DYNAMIC(dim, "#5C5E66", "#9B9B9B")
CORVALEN_DYNAMIC(border, "#D8D9DD", "#2F3135")
CORVALEN_DYNAMIC(hover, "#E5E6E9", "#24272B")
CORVALEN_DYNAMIC(active, "#DDE1E6", "#2F3338")
CORVALEN_DYNAMIC(inviteBg, "#E7F0F8", "#1E2A33")
#undef CORVALEN_DYNAMIC

#define CORVALEN_FIXED(name, hexText)                                                              \
    QColor name()                                                                                  \
    {                                                                                              \
        static const QColor color = hex(QStringLiteral(hexText));                                  \
        return color;                                                                              \
    }

CORVALEN_FIXED(accent, "#1264A3")
CORVALEN_FIXED(accentSoft, "#5865F2")
CORVALEN_FIXED(green, "#2BAC76")
CORVALEN_FIXED(yellow, "#F0B232")
CORVALEN_FIXED(red, "#E01D5A")
#undef CORVALEN_FIXED

Appearance currentAppearance()
{
    // Read from the controller singleton on every call, so a changed choice or system preference
    // shows in the next resolve.
    return AppearanceController::instance().appearance();
}

bool isDark()
{
    return currentAppearance() == Appearance::Dark;
}

} // namespace Theme
