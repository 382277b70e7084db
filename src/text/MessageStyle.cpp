/*
 * Holds the fixed style block every body is rendered with, and the colours the renderer applies by
 * hand. textColors picks the text colours for an appearance, and for Dark these are the block's
 * own values. roleOfImported matches an imported run's colour against those dark values to learn
 * which role it had. colorFor then gives that role's colour in any appearance, so a run can be
 * recoloured without importing the body again.
 */
#include "text/MessageStyle.h"

namespace MessageStyle {

const QString &block()
{
    static const QString text = QStringLiteral(
        "<style>\n"
        "body { font-family: -apple-system, sans-serif; font-size: 14px; color: #D1D2D3; "
        "margin: 0; }\n"
        "p { margin: 0 0 4px 0; }\n"
        "code { font-family: Menlo, monospace; font-size: 13px; background: #2B2D31; color: "
        "#E6E6E6; padding: 1px 3px; border-radius: 3px; }\n"
        "pre { font-family: Menlo, monospace; font-size: 13px; background: #2B2D31; color: "
        "#E6E6E6; padding: 8px; border-radius: 5px; margin: 4px 0; white-space: pre-wrap; }\n"
        "blockquote { margin: 4px 0; padding-left: 10px; border-left: 3px solid #4A4D55; color: "
        "#B8B9BC; }\n"
        "ul, ol { margin: 2px 0; padding-left: 22px; }\n"
        "a { color: #7EB8F7; }\n"
        "strong { color: #FFFFFF; }\n"
        "</style>\n");
    return text;
}

QColor bodyColor()
{
    return {0xD1, 0xD2, 0xD3};
}

QColor codeBackground()
{
    return {0x2B, 0x2D, 0x31};
}

QColor quoteBarColor()
{
    return {0x4A, 0x4D, 0x55};
}

TextColors textColors(Theme::Appearance appearance)
{
    // The Dark values repeat the block's body, strong, blockquote and link colours. roleOfImported
    // compares against them, so they must stay equal to the block.
    if (appearance == Theme::Appearance::Dark)
        return {bodyColor(), QColor(0xFF, 0xFF, 0xFF), QColor(0xB8, 0xB9, 0xBC),
                QColor(0x7E, 0xB8, 0xF7)};
    // On Light, body and bold text share one colour, so both the Text and Strong roles give the
    // same colour there.
    const QColor text = Theme::textColor().resolve(appearance);
    return {text, text, Theme::dimColor().resolve(appearance), Theme::accent()};
}

TextColors textColors()
{
    return textColors(Theme::currentAppearance());
}

ColorRole roleOfImported(const std::optional<QColor> &foreground)
{
    if (!foreground)
        return ColorRole::Text;
    // The importer applied the block's colours, which are the Dark values, so matching is always
    // done against Dark. For example, a run imported as #FFFFFF maps to Strong, and
    // colorFor(Strong, light colours) gives the theme's text colour.
    const TextColors block = textColors(Theme::Appearance::Dark);
    // rgba() includes alpha, so a colour with the same RGB but a different alpha matches no role
    // and gives None.
    const QRgb rgb = foreground->rgba();
    if (rgb == block.text.rgba())
        return ColorRole::Text;
    if (rgb == block.strong.rgba())
        return ColorRole::Strong;
    if (rgb == block.quote.rgba())
        return ColorRole::Quote;
    if (rgb == block.link.rgba())
        return ColorRole::Link;
    return ColorRole::None;
}

QColor colorFor(ColorRole role, const TextColors &colors)
{
    switch (role) {
    case ColorRole::Text:
        return colors.text;
    case ColorRole::Strong:
        return colors.strong;
    case ColorRole::Quote:
        return colors.quote;
    case ColorRole::Link:
        return colors.link;
    case ColorRole::None:
        break;
    }
    // None gives a default-constructed, invalid QColor.
    return {};
}

} // namespace MessageStyle
