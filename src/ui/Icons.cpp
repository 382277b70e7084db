#include "Icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Body of a 24 × 24 symbol; "currentColor" is replaced by the colour asked for.
// Outline symbols use stroke="currentColor", ".fill" symbols fill="currentColor".
const QHash<QString, QString> &symbolBodies()
{
    static const QHash<QString, QString> bodies{
        {QStringLiteral("plus"),
         QStringLiteral(R"(<path d="M12 5v14M5 12h14" fill="none" stroke="currentColor" )"
                        R"(stroke-width="2" stroke-linecap="round"/>)")},
        {QStringLiteral("xmark"),
         QStringLiteral(R"(<path d="M6 6l12 12M18 6L6 18" fill="none" stroke="currentColor" )"
                        R"(stroke-width="2" stroke-linecap="round"/>)")},
    };
    return bodies;
}

QByteArray svgFor(const QString &body, const QColor &color)
{
    QString svg =
        QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)") + body +
        QStringLiteral("</svg>");
    svg.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    return svg.toUtf8();
}

} // namespace

namespace Icons {

bool has(const QString &name)
{
    return symbolBodies().contains(name);
}

QPixmap pixmap(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    const int side = qMax(1, qRound(logicalSize * devicePixelRatio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    const auto body = symbolBodies().constFind(name);
    if (body != symbolBodies().constEnd()) {
        QSvgRenderer renderer(svgFor(*body, color));
        QPainter painter(&pixmap);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbol(const QString &name, const QColor &color, int logicalSize)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, color, logicalSize, 1.0));
    icon.addPixmap(pixmap(name, color, logicalSize, 2.0));
    return icon;
}

} // namespace Icons
