/*
 * Turns theme colours and pixel sizes into style-sheet strings and fonts, and reruns a styling
 * callback on every appearance change for as long as a context object lives.
 */
#include "ui/ThemeStyle.h"

#include "theme/Theme.h"

#include <QGuiApplication>
#include <QScreen>

#include <functional>

namespace ThemeStyle {

QString css(const QColor &colour)
{
    // An opaque colour gives "#rrggbb"; otherwise alpha is written with three decimals, e.g. alpha
    // 128 gives "0.502".
    if (colour.alpha() == 255)
        return colour.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF(), 0, 'f', 3);
}

QFont font(qreal pixelSize, QFont::Weight weight)
{
    QFont f;
    // Fractional sizes are kept by going through points.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // Example: 12 px at 96 dpi is 9 pt, and at 144 dpi it is 6 pt.
    f.setPointSizeF(pixelSize * 72.0 / dpi);
    f.setWeight(weight);
    return f;
}

void follow(QObject *context, const std::function<void()> &apply)
{
    apply();
    QObject::connect(&AppearanceController::instance(), &AppearanceController::appearanceChanged,
                     context, apply);
}

} // namespace ThemeStyle
