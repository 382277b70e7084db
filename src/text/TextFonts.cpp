/*
 * Makes the fonts used for message text and the composer, and converts between fonts and character
 * formats. A run counts as code when the first family of its format is the code family, which is
 * why codeFont puts that family ahead of the installed monospaced fallbacks. fontOf and fontFormat
 * go in opposite directions: one reads a format's font against system 14, the other writes exactly
 * the font properties. emojiLengthAt tells emoji units apart from plain text so they can take the
 * emoji families.
 */
#include "text/TextFonts.h"

#include <QFontDatabase>

namespace TextFonts {

QFont systemFont(int pixelSize)
{
    // Bold and italic are cleared in case the platform's general font carries them.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setBold(false);
    font.setItalic(false);
    return font;
}

QStringList monospaceFallbacks()
{
    QStringList families;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // families() may be empty or may leave out family(). That name is added if missing, the
    // generic name is appended last, and duplicates are removed.
    for (const QString &family : fixed.families())
        families << family;
    if (!families.contains(fixed.family()))
        families << fixed.family();
    families << QStringLiteral("monospace");
    families.removeDuplicates();
    return families;
}

QFont codeFont()
{
    QFont font = systemFont(codePixelSize);
    // The requested code family goes first, so isCodeFamily still recognises the run even where
    // only the fallbacks are installed.
    font.setFamilies(QStringList{QStringLiteral("Menlo")} + monospaceFallbacks());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

bool isCodeFamily(const QStringList &families)
{
    // Only the first family is checked, case-insensitively and as a substring. An empty list is
    // never code.
    return !families.isEmpty() && families.first().toLower().contains(QLatin1String("menlo"));
}

bool isCodeFormat(const QTextCharFormat &format)
{
    return isCodeFamily(format.property(QTextFormat::FontFamilies).toStringList());
}

QFont fontOf(const QTextCharFormat &format)
{
    const QFont base = systemFont();
    // Only font properties count. A format that carries just a colour gets plain system 14, not
    // format.font()'s defaults.
    const bool carriesFont = format.hasProperty(QTextFormat::FontFamilies) ||
                             format.hasProperty(QTextFormat::FontPixelSize) ||
                             format.hasProperty(QTextFormat::FontPointSize) ||
                             format.hasProperty(QTextFormat::FontWeight) ||
                             format.hasProperty(QTextFormat::FontItalic);
    if (!carriesFont)
        return base;
    return format.font().resolve(base);
}

QTextCharFormat fontFormat(const QFont &font)
{
    QTextCharFormat format;
    format.setFontFamilies(font.families().isEmpty() ? QStringList{font.family()}
                                                     : font.families());
    // pixelSize() is -1 for a font sized in points, and then the point size is written instead.
    if (font.pixelSize() > 0)
        format.setProperty(QTextFormat::FontPixelSize, font.pixelSize());
    else
        format.setFontPointSize(font.pointSizeF());
    format.setFontWeight(font.weight());
    format.setFontItalic(font.italic());
    format.setFontStyleHint(font.styleHint());
    format.setFontFixedPitch(font.fixedPitch());
    return format;
}

bool isBold(const QFont &font)
{
    // Weights from DemiBold (600) upward count as bold.
    return font.weight() >= QFont::DemiBold;
}

QStringList emojiFamilies()
{
    return {QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji"),
            QStringLiteral("Segoe UI Emoji"), QStringLiteral("emoji")};
}

QFont emojiFont(int pixelSize)
{
    QFont font = systemFont(pixelSize);
    font.setFamilies(emojiFamilies() + QStringList{systemFont().family()});
    return font;
}

int emojiLengthAt(const QString &text, qsizetype i)
{
    if (i < 0 || i >= text.size())
        return 0;
    const QChar c = text.at(i);
    char32_t code = c.unicode();
    int units = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(c, text.at(i + 1));
        units = 2;
    }
    // A surrogate pair such as U+1F60A returns 2. A lone low surrogate falls through and returns
    // 0, unless a U+FE0F follows it.
    if (code >= 0x1F000 && code <= 0x1FAFF)
        return units;
    if (code == 0xFE0F || code == 0x200D || code == 0x20E3)
        return units;
    // For example, U+2764 U+FE0F gives 1 at index 0 (because the selector follows) and 1 at index
    // 1 (the selector itself). A keycap "1 U+FE0F U+20E3" gives 1 at each of its three units.
    if (i + units < text.size() && text.at(i + units) == QChar(0xFE0F))
        return units;
    return 0;
}

} // namespace TextFonts
