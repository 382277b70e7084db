/*
 * Builds tinted icon pixmaps from a fixed table of 24 × 24 SVG bodies keyed by symbol name. A
 * lookup wraps the body in a shared SVG header, swaps in the colour, renders it with QSvgRenderer
 * into a transparent square pixmap and stores the result in QPixmapCache. Later calls with the
 * same name, colour, size and pixel ratio get the stored pixmap back without parsing anything.
 * QIcon builds combine a 1× and a 2× pixmap of one symbol. Names missing from the table give a
 * transparent pixmap of the requested size rather than an error.
 */
#include "Icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace {

// Body of a 24 × 24 symbol; "currentColor" is replaced by the colour asked for.
// Every shape is drawn as a 2-point round line unless it says otherwise; the
// solid parts of ".fill" symbols set fill="currentColor" stroke="none".
const QHash<QString, QString> &symbolBodies()
{
    // A function-local static, so the table is built once on first use, and C++11 makes that first
    // initialisation thread-safe. Lookups are exact, case-sensitive string matches on the key.
    static const QHash<QString, QString> bodies{
        {QStringLiteral("plus"), QStringLiteral(R"(<path d="M12 5v14M5 12h14"/>)")},
        {QStringLiteral("power"), QStringLiteral(R"(<path d="M12 3v9M7.1 5.9a8 8 0 1 0 9.8 0"/>)")},
        {QStringLiteral("gearshape"),
         QStringLiteral(
             R"(<path d="M12 2.8l1.9 2.3 2.9-.7.6 2.9 2.7 1.2-1.3 2.7 1.3 2.7-2.7 )"
             R"(1.2-.6 2.9-2.9-.7L12 21.2l-1.9-2.3-2.9.7-.6-2.9-2.7-1.2 )"
             R"(1.3-2.7-1.3-2.7 2.7-1.2.6-2.9 2.9.7z"/><circle cx="12" cy="12" r="3"/>)")},
        {QStringLiteral("ellipsis"),
         QStringLiteral(R"(<circle cx="5" cy="12" r="2" fill="currentColor" )"
                        R"(stroke="none"/><circle cx="12" cy="12" r="2" fill="currentColor" )"
                        R"(stroke="none"/><circle cx="19" cy="12" r="2" fill="currentColor" )"
                        R"(stroke="none"/>)")},
        {QStringLiteral("number"),
         QStringLiteral(R"(<path d="M10 4L8 20M16 4l-2 16M5 9h15M4 15h15"/>)")},
        {QStringLiteral("speaker.wave.2"),
         QStringLiteral(R"(<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z"/><path d="M15.5 9a4.2 4.2 0 )"
                        R"(0 1 0 6M18.5 6.5a8 8 0 0 1 0 11"/>)")},
        {QStringLiteral("speaker.wave.2.fill"),
         QStringLiteral(R"(<path d="M3 9.5a1 1 0 0 1 1-1h3.2L11.4 4.8A1 1 0 0 1 13 5.6v12.8a1 1 )"
                        R"(0 0 1-1.6.8L7.2 15.5H4a1 1 0 0 1-1-1z" fill="currentColor" )"
                        R"(stroke="none"/><path d="M16 9a4.2 4.2 0 0 1 0 6M19 6.5a8 8 0 0 1 0 )"
                        R"(11"/>)")},
        {QStringLiteral("speaker.slash.fill"),
         QStringLiteral(R"(<path d="M3 9.5a1 1 0 0 1 1-1h3.2L11.4 4.8A1 1 0 0 1 13 5.6v12.8a1 1 )"
                        R"(0 0 1-1.6.8L7.2 15.5H4a1 1 0 0 1-1-1z" fill="currentColor" )"
                        R"(stroke="none"/><path d="M16 9.5l5 5M21 9.5l-5 5"/>)")},
        {QStringLiteral("paperclip"),
         QStringLiteral(R"(<path d="M20 11.5l-7.8 7.8a5 5 0 0 1-7.1-7.1l8.2-8.2a3.3 3.3 0 0 1 )"
                        R"(4.7 4.7l-8.2 8.2a1.7 1.7 0 0 1-2.4-2.4l7.5-7.5"/>)")},
        {QStringLiteral("photo"),
         QStringLiteral(R"(<rect x="3" y="5" width="18" height="14" rx="2.5"/><circle cx="8.5" )"
                        R"(cy="10" r="1.5"/><path d="M3.5 17l5-5 4 4 3-3 4.5 4.5"/>)")},
        {QStringLiteral("arrow.down.circle"),
         QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M12 7.5v9M8 12.5l4 4 4-4"/>)")},
        {QStringLiteral("xmark"), QStringLiteral(R"(<path d="M6 6l12 12M18 6L6 18"/>)")},
        {QStringLiteral("xmark.circle.fill"),
         QStringLiteral(R"(<path fill-rule="evenodd" fill="currentColor" stroke="none" d="M2 )"
                        R"(12a10 10 0 1 0 20 0a10 10 0 1 0-20 0zM9.2 16.3 7.7 14.8 10.5 12 7.7 )"
                        R"(9.2 9.2 7.7 12 10.5 14.8 7.7 16.3 9.2 13.5 12 16.3 14.8 14.8 16.3 12 )"
                        R"(13.5z"/>)")},
        {QStringLiteral("mic.fill"),
         QStringLiteral(R"(<rect x="8.5" y="2.5" width="7" height="12" rx="3.5" )"
                        R"(fill="currentColor" stroke="none"/><path d="M5.5 11a6.5 6.5 0 0 0 13 )"
                        R"(0M12 17.5v3.5M9 21h6"/>)")},
        {QStringLiteral("mic.slash.fill"),
         QStringLiteral(R"(<rect x="8.5" y="2.5" width="7" height="12" rx="3.5" )"
                        R"(fill="currentColor" stroke="none"/><path d="M5.5 11a6.5 6.5 0 0 0 13 )"
                        R"(0M12 17.5v3.5M9 21h6M4 3l16 18"/>)")},
        {QStringLiteral("video.fill"),
         QStringLiteral(
             R"(<rect x="2" y="6" width="13.5" height="12" rx="2.5" )"
             R"(fill="currentColor" stroke="none"/><path d="M17 10.2l4.3-2.6a.5.5 0 0 )"
             R"(1 .7.4v8a.5.5 0 0 1-.7.4L17 13.8z" fill="currentColor" stroke="none"/>)")},
        {QStringLiteral("video.slash.fill"),
         QStringLiteral(R"(<rect x="2" y="6" width="13.5" height="12" rx="2.5" )"
                        R"(fill="currentColor" stroke="none"/><path d="M17 10.2l4.3-2.6a.5.5 0 0 )"
                        R"(1 .7.4v8a.5.5 0 0 1-.7.4L17 13.8z" fill="currentColor" )"
                        R"(stroke="none"/><path d="M3 3l18 18"/>)")},
        {QStringLiteral("phone.fill"),
         QStringLiteral(R"(<path d="M6.6 2.8l2.2-.5a1.2 1.2 0 0 1 1.4.7l1.2 3a1.2 1.2 0 0 1-.3 )"
                        R"(1.3L9.4 9a13 13 0 0 0 5.6 5.6l1.7-1.7a1.2 1.2 0 0 1 1.3-.3l3 1.2a1.2 )"
                        R"(1.2 0 0 1 .7 1.4l-.5 2.2a2 2 0 0 1-2 1.6A17 17 0 0 1 5 4.8a2 2 0 0 1 )"
                        R"(1.6-2z" fill="currentColor" stroke="none"/>)")},
        {QStringLiteral("phone.down.fill"),
         QStringLiteral(R"(<path d="M2.2 13.3C5.1 10.4 8.5 9 12 9s6.9 1.4 9.8 4.3a1.2 1.2 0 0 1 )"
                        R"(0 1.6l-1.7 1.7a1.2 1.2 0 0 1-1.5.2l-2.4-1.4a1.2 1.2 0 0 )"
                        R"(1-.6-1v-2.1a11 11 0 0 0-7.2 0v2.1a1.2 1.2 0 0 1-.6 1l-2.4 1.4a1.2 1.2 )"
                        R"(0 0 1-1.5-.2l-1.7-1.7a1.2 1.2 0 0 1 0-1.6z" fill="currentColor" )"
                        R"(stroke="none"/>)")},
        {QStringLiteral("rectangle.on.rectangle"),
         QStringLiteral(R"(<rect x="3" y="8" width="13" height="11" rx="2"/><path d="M8 5h11a2 2 )"
                        R"(0 0 1 2 2v8"/>)")},
        {QStringLiteral("rectangle.slash"),
         QStringLiteral(R"(<rect x="3" y="5" width="18" height="14" rx="2.5"/><path d="M4 3l16 )"
                        R"(18"/>)")},
        {QStringLiteral("sidebar.left"),
         QStringLiteral(R"(<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M9 )"
                        R"(4v16M5.5 8h1M5.5 11h1"/>)")},
        {QStringLiteral("sidebar.right"),
         QStringLiteral(R"(<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M15 )"
                        R"(4v16M17.5 8h1M17.5 11h1"/>)")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"),
         QStringLiteral(R"(<path d="M4 10V4h6M4 4l6.5 6.5M20 14v6h-6M20 20l-6.5-6.5"/>)")},
        {QStringLiteral("display"),
         QStringLiteral(R"(<rect x="2.5" y="3.5" width="19" height="13" rx="2"/><path d="M12 )"
                        R"(16.5v4M8 20.5h8"/>)")},
        {QStringLiteral("macwindow"),
         QStringLiteral(R"(<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M3 )"
                        R"(9h18"/><circle cx="6" cy="6.5" r=".9" fill="currentColor" )"
                        R"(stroke="none"/><circle cx="8.8" cy="6.5" r=".9" fill="currentColor" )"
                        R"(stroke="none"/>)")},
        {QStringLiteral("magnifyingglass"),
         QStringLiteral(R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3l5.2 5.2"/>)")},
        {QStringLiteral("person.crop.circle"),
         QStringLiteral(R"(<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="10" )"
                        R"(r="3.2"/><path d="M5.8 19.2a7 7 0 0 1 12.4 0"/>)")},
        {QStringLiteral("pip"),
         QStringLiteral(R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5"/><rect x="12" )"
                        R"(y="12" width="7" height="5.5" rx="1" fill="currentColor" )"
                        R"(stroke="none"/>)")},
        {QStringLiteral("arrow.down"),
         QStringLiteral(R"(<path d="M12 4v16M5.5 13.5L12 20l6.5-6.5"/>)")},
        {QStringLiteral("lock"),
         QStringLiteral(R"(<rect x="5" y="10.5" width="14" height="10" rx="2.5"/><path d="M8 )"
                        R"(10.5V7.5a4 4 0 0 1 8 0v3"/>)")},
    };
    // The reference stays valid for the life of the program, so callers can keep iterators from
    // it, as draw does with constFind.
    return bodies;
}

// Wraps one table body in an svg root with a 0 0 24 24 viewBox and a group that sets the default
// unfilled, 2-wide round stroke. Every "currentColor", including the one in that group header,
// becomes the colour's #rrggbb name. Alpha is dropped here because HexRgb has no alpha field, so
// draw applies it as painter opacity instead.
QByteArray svgFor(const QString &body, const QColor &color)
{
    QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                                 R"(<g fill="none" stroke="currentColor" stroke-width="2" )"
                                 R"(stroke-linecap="round" stroke-linejoin="round">)") +
                  body + QStringLiteral("</g></svg>");
    // Example: QColor(255, 0, 0, 128) turns every currentColor into "#ff0000". The 128 alpha
    // survives only through setOpacity in draw.
    svg.replace(QStringLiteral("currentColor"), color.name(QColor::HexRgb));
    return svg.toUtf8();
}

} // namespace

namespace Icons {

bool has(const QString &name)
{
    // Only checks the table. pixmap and symbol still return a transparent image for a name that
    // fails this check.
    return symbolBodies().contains(name);
}

namespace {

// Renders one symbol without caching: a transparent square sized in device pixels, with the SVG
// drawn onto it only when the name is in the table.
QPixmap draw(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    // Pixel side is the logical size times the ratio, rounded and kept at least 1. For example, 16
    // at 1.5 gives 24 px, 16 at 2.0 gives 32 px, and a size of 0 still yields a 1 × 1 pixmap, so
    // QPixmap never gets an empty size.
    const int side = qMax(1, qRound(logicalSize * devicePixelRatio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    const auto body = symbolBodies().constFind(name);
    if (body != symbolBodies().constEnd()) {
        QSvgRenderer renderer(svgFor(*body, color));
        QPainter painter(&pixmap);
        // alphaF is 0.0–1.0, for example 128/255 ≈ 0.5. It fades the whole symbol evenly, because
        // the SVG itself was written with an opaque colour.
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    // Set after painting, so the renderer worked on the raw pixel grid. Users of the pixmap then
    // see it at logicalSize in logical units.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

// The cache key is built from name, ARGB colour (so colours differing only in alpha get separate
// entries), logical size and pixel ratio. For example, "plus" in #ff112233 at 16 and 2.0 gives
// "corvalen-icon:plus:#ff112233:16:2". The two-argument arg fills %1 and %2 in one pass; the next
// two calls fill %3 and %4.
QPixmap pixmap(const QString &name, const QColor &color, int logicalSize, qreal devicePixelRatio)
{
    // Painted rows ask for the same few symbols on every frame: parse and
    // draw each once.
    const QString key = QStringLiteral("corvalen-icon:%1:%2:%3:%4")
                            .arg(name, color.name(QColor::HexArgb))
                            .arg(logicalSize)
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    // QPixmapCache can evict entries at any time, so a miss is normal and just leads to a fresh
    // draw.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = draw(name, color, logicalSize, devicePixelRatio);
    // Unknown names are cached too, as their transparent pixmap.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Both the 1× and 2× variants go through the cache. QIcon then picks the one that best fits the
// device pixel ratio of the screen it is drawn on.
QIcon symbol(const QString &name, const QColor &color, int logicalSize)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, color, logicalSize, 1.0));
    icon.addPixmap(pixmap(name, color, logicalSize, 2.0));
    return icon;
}

} // namespace Icons
