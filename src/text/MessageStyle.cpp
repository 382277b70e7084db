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

} // namespace MessageStyle
