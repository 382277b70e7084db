#include "text/TextFonts.h"

#include <QFontDatabase>

namespace TextFonts {

QFont systemFont(int pixelSize)
{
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
    font.setFamilies(QStringList{QStringLiteral("Menlo")} + monospaceFallbacks());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

bool isCodeFamily(const QStringList &families)
{
    return !families.isEmpty() && families.first().toLower().contains(QLatin1String("menlo"));
}

bool isCodeFormat(const QTextCharFormat &format)
{
    return isCodeFamily(format.property(QTextFormat::FontFamilies).toStringList());
}

QFont fontOf(const QTextCharFormat &format)
{
    const QFont base = systemFont();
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
    return font.weight() >= QFont::DemiBold;
}

} // namespace TextFonts
