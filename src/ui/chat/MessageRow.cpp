/*
 * Turns one message into a painted row: it derives the author name, local time and plain text
 * once, then lays out the avatar, header, body document, attachment, reaction chips, reply label
 * and unsent actions for a given width. Layout runs only when a caller passes a width different
 * from the last one, and each public measure, paint, hit-test and target query starts with that
 * check. The rectangles it caches are what painting and hit-testing read. The body's text document
 * is made lazily, can be released to save memory, and is rebuilt from the content on the next use.
 * Before any layout, estimatedHeight gives a cheap height from the plain text.
 */
#include "ui/chat/MessageRow.h"

#include "app/AvatarColor.h"
#include "app/AvatarView.h"
#include "app/RemoteImage.h"
#include "text/HtmlToText.h"
#include "text/LinkSafety.h"
#include "text/MessageBodyView.h"
#include "text/MessageRenderer.h"
#include "text/MessageStyle.h"
#include "text/RemoteText.h"
#include "text/TextFonts.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimeZone>
#include <QtMath>

#include <cmath>

using namespace Qt::StringLiterals;

// Sizes and fonts for one row style; metrics() builds one instance for each style on first use and
// shares it across all rows.
struct MessageRow::Metrics {
    int padX, padY, avatar, gap, columnSpacing, headerSpacing;
    QFont nameFont, timeFont, smallFont, smallBold, linkFont;
    int headerHeight;
    qreal averageBodyChar;
    int bodyLine;
};

namespace {

// Images are shown no larger than this box and never wider than the row's text column.
constexpr int kImageMaxWidth = 420;
constexpr int kImageMaxHeight = 280;
constexpr int kImageRadius = 6;
// Room reserved for an image not yet loaded; the height estimate uses it too.
const QSize kPlaceholder(180, 100);
constexpr int kChipPadX = 5;
constexpr int kChipPadY = 2;
constexpr int kChipSpacing = 4;

// Thread rows are more compact than channel rows. headerHeight takes the taller of the name and
// time fonts so both fit one centred line, and bodyLine rounds the line spacing up so estimates do
// not fall short.
MessageRow::Metrics makeMetrics(bool thread)
{
    MessageRow::Metrics m;
    m.padX = thread ? 10 : 18;
    m.padY = thread ? 4 : 5;
    m.avatar = thread ? 26 : 36;
    m.gap = thread ? 8 : 10;
    m.columnSpacing = thread ? 2 : 3;
    m.headerSpacing = thread ? 6 : 8;
    m.nameFont = ThemeStyle::font(thread ? 12 : 13, QFont::DemiBold);
    m.timeFont = ThemeStyle::font(thread ? 9 : 10);
    m.smallFont = ThemeStyle::font(11);
    m.smallBold = ThemeStyle::font(11, QFont::DemiBold);
    m.linkFont = ThemeStyle::font(12);
    m.headerHeight = std::max(QFontMetrics(m.nameFont).height(), QFontMetrics(m.timeFont).height());
    const QFontMetricsF body(TextFonts::systemFont(MessageStyle::bodyPixelSize));
    m.averageBodyChar = body.averageCharWidth();
    m.bodyLine = int(std::ceil(body.lineSpacing()));
    return m;
}

// Only the count, after a space (count 3 gives " 3"); the emoji is drawn separately from a cached
// pixmap.
QString chipText(const Reaction &r)
{
    return u" "_s + QString::number(r.count);
}

// Colour emoji are bitmap glyphs that the font engine decodes (PNG) each
// time they are measured or drawn: a chip's emoji is measured and drawn once
// into a pixmap, then reused on every frame.
constexpr int kChipEmojiSize = 11;

// Measures each distinct emoji once and keeps the size in a process-wide hash that is never
// emptied.
QSize chipEmojiSize(const QString &emoji)
{
    static QHash<QString, QSize> sizes;
    auto it = sizes.constFind(emoji);
    if (it == sizes.constEnd()) {
        const QFontMetrics metrics(TextFonts::emojiFont(kChipEmojiSize));
        it = sizes.insert(emoji, QSize(metrics.horizontalAdvance(emoji), metrics.height()));
    }
    return *it;
}

// The cache key holds the emoji and the pixel ratio, so moving to a screen with another ratio
// draws a fresh, sharp pixmap; QPixmapCache may evict it, in which case it is drawn again.
QPixmap chipEmoji(const QString &emoji, qreal devicePixelRatio)
{
    const QString key =
        QStringLiteral("corvalen-chip-emoji:%1:%2").arg(emoji).arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QSize size = chipEmojiSize(emoji);
    // Device pixels are the logical size times the ratio, rounded up and at least one, so a
    // zero-width measure still gives a valid pixmap: 14x15 at ratio 2 gives 28x30.
    pixmap = QPixmap(QSize(qMax(1, qCeil(size.width() * devicePixelRatio)),
                           qMax(1, qCeil(size.height() * devicePixelRatio))));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setFont(TextFonts::emojiFont(kChipEmojiSize));
        painter.setPen(Theme::text());
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, emoji);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Padding on both sides plus emoji and count; paint places the count at kChipPadX plus the emoji
// width, so the two must agree.
int chipWidth(const Reaction &r, const QFont &font)
{
    return kChipPadX * 2 + chipEmojiSize(r.emoji).width() +
           QFontMetrics(font).horizontalAdvance(chipText(r));
}

// Within the cap and the width the row's text has (a narrow chat column).
QSize fitted(const QSize &image, int textWidth)
{
    // With a 300 px column an 800x400 image becomes 300x150; QSize::scaled also enlarges a smaller
    // size until it meets the box.
    const int width = std::min(kImageMaxWidth, textWidth);
    // An image not yet loaded has an empty size: the placeholder stays 180x100 unless the column
    // is narrower, so a 120 px column gives 120x66.
    if (image.isEmpty())
        return kPlaceholder.width() <= width
                   ? kPlaceholder
                   : kPlaceholder.scaled(QSize(width, kImageMaxHeight), Qt::KeepAspectRatio);
    return image.scaled(QSize(width, kImageMaxHeight), Qt::KeepAspectRatio);
}

// Draws the image clipped to a circle, or a name-coloured circle with the initial; save and
// restore keep the clip and antialiasing from leaking into later drawing.
void paintAvatar(QPainter &painter, const QRect &rect, const QString &name, const QImage &image)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect));
    if (!image.isNull()) {
        painter.setClipPath(circle);
        RemoteImage::paintScaledToFill(painter, rect, image);
    } else {
        painter.fillPath(circle, AvatarColor::color(name));
        QFont font = ThemeStyle::font(AvatarFallback::fontSize(rect.width()), QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect, Qt::AlignCenter, AvatarFallback::initial(name));
    }
    painter.restore();
}

// Boxes on the panel colour vanish where the panel is the list's own colour
// (the light appearance: both white): there they get a hairline outline.
void outlineOnSameColour(QPainter &painter, const QRectF &box, qreal radius)
{
    // Draws only when the panel and background colours are equal; the half-pixel inset puts the 1
    // px pen on whole pixels inside the box.
    if (Theme::panel() != Theme::bg())
        return;
    painter.save();
    painter.setPen(QPen(Theme::border(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.restore();
}

} // namespace

// The derived strings are computed once per row; m_plainParagraphs counts newlines plus one, so
// "a\nb" gives 2 for the height estimate.
MessageRow::MessageRow(RowStyle style, RowContent content)
    : m_style(style), m_content(std::move(content))
{
    m_name = authorName(m_content.author);
    m_time = time(m_content.createdAt);
    m_plain = htmlToText(m_content.content);
    m_plainParagraphs = int(m_plain.count(QLatin1Char('\n'))) + 1;
}

MessageRow::~MessageRow() = default;

const MessageRow::Metrics &MessageRow::metrics() const
{
    static const Metrics channel = makeMetrics(false);
    static const Metrics thread = makeMetrics(true);
    return m_style == RowStyle::Thread ? thread : channel;
}

// Returns an empty string for anything that does not match or is out of range; the header then
// leaves the time out.
QString MessageRow::time(const QString &createdAt)
{
    // RFC 3339: date, "T" (or a space), time with optional fraction, and "Z"
    // or a numeric offset.
    static const QRegularExpression pattern(
        uR"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)"_s);
    const QRegularExpressionMatch m = pattern.match(createdAt);
    if (!m.hasMatch())
        return QString();
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // QTime rejects a 60th second, so a leap second is shown as second 59.
    const int seconds = std::min(m.captured(6).toInt(), 59); // a leap second
    const QTime clock(m.captured(4).toInt(), m.captured(5).toInt(), seconds);
    if (!date.isValid() || !clock.isValid())
        return QString();
    int offset = 0;
    const QString zone = m.captured(8);
    // The offset is read as hours at index 1 and minutes at index 4 and signed by the first
    // character: "+02:30" gives 9000 seconds, "-05:00" gives -18000.
    if (zone.compare(u"Z"_s, Qt::CaseInsensitive) != 0) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return QString();
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // A fixed-offset zone pins the instant, then it is shown in local time: 12:00 at +02:00 is
    // 10:00 UTC, displayed in the machine's zone.
    const QDateTime at(date, clock, QTimeZone(offset));
    return at.toLocalTime().toString(u"HH:mm"_s);
}

// The display name wins only when present and non-empty; either way the text passes through
// RemoteText::line.
QString MessageRow::authorName(const Author &author)
{
    if (author.displayName && !author.displayName->isEmpty())
        return RemoteText::line(*author.displayName);
    return RemoteText::line(author.username);
}

// Singular only for exactly one: 1 gives "1 reply", 0 and 2 give "replies".
QString MessageRow::replyLabel(qint64 count)
{
    return QString::number(count) + (count == 1 ? u" reply"_s : u" replies"_s);
}

// The ampersand is escaped first so the entities added for < and > are not escaped again;
// "a<b\r\nc" becomes "<p>a&lt;b<br/>c</p>".
QString MessageRow::editedBody(const QString &text)
{
    QString escaped = text;
    escaped.replace(u"&"_s, u"&amp;"_s).replace(u"<"_s, u"&lt;"_s).replace(u">"_s, u"&gt;"_s);
    // Lines stay lines: the edited message reads as it was typed.
    escaped.replace(u"\r\n"_s, u"\n"_s).replace(QLatin1Char('\n'), u"<br/>"_s);
    return u"<p>"_s + escaped + u"</p>"_s;
}

// The style checks follow layout: "(edited)", reactions and replies appear only in channel style,
// and attachments in every style but thread; parts are joined with commas.
QString MessageRow::accessibleText() const
{
    // What the row shows, in the order it shows it, as plain text.
    QStringList parts{m_name};
    if (!m_time.isEmpty())
        parts.append(m_time);
    if (m_style == RowStyle::Channel && m_content.editedAt)
        parts.append(u"(edited)"_s);
    const QString body = RemoteText::shown(m_plain).trimmed();
    if (!body.isEmpty())
        parts.append(body);
    if (m_content.attachment && m_style != RowStyle::Thread)
        parts.append(u"attachment "_s + RemoteText::line(m_content.attachment->filename));
    if (m_style == RowStyle::Channel && !m_content.reactions.isEmpty()) {
        QStringList chips;
        for (const Reaction &r : m_content.reactions)
            chips.append(RemoteText::line(r.emoji) + chipText(r));
        parts.append(u"reactions "_s + chips.join(u", "_s));
    }
    if (m_style == RowStyle::Channel && m_content.replyCount > 0)
        parts.append(replyLabel(m_content.replyCount));
    if (m_content.unsent)
        parts.append(u"not sent"_s);
    return parts.join(u", "_s);
}

// No URL without an attachment, in thread style, or when the environment has no fileURL callback;
// otherwise whatever that callback returns, which may itself be empty.
std::optional<QUrl> MessageRow::attachmentURL(const RowEnvironment &env) const
{
    if (!m_content.attachment || m_style == RowStyle::Thread || !env.fileURL)
        return std::nullopt;
    return env.fileURL(m_content.attachment->url);
}

// Asks for the image at the cap size; a null image means no image callback or nothing loaded yet,
// and paint shows a placeholder for it.
QImage MessageRow::attachmentImage(const RowEnvironment &env, const QUrl &url)
{
    return env.image ? env.image(url, QSize(kImageMaxWidth, kImageMaxHeight), Qt::KeepAspectRatio)
                     : QImage();
}

// Only channel rows with an image content type and a resolvable URL show the picture; other
// attachments are drawn as a paperclip link.
bool MessageRow::showsImage(const RowEnvironment &env) const
{
    return m_style == RowStyle::Channel && m_content.attachment &&
           m_content.attachment->contentType.startsWith(QLatin1String("image/")) &&
           attachmentURL(env).has_value();
}

// On first use the renderer builds the document; when it fails, a plain-text fallback is made and
// m_fallback marks it so it offers no selectable text. Setting m_docWidth to -1 forces the width
// to be applied below, and later calls only refresh the appearance of the existing document.
void MessageRow::ensureDocument(int textWidth)
{
    if (!m_doc) {
        auto rendered = MessageRenderer::render(m_content.content);
        m_fallback = !rendered;
        if (rendered) {
            m_doc = std::move(rendered);
        } else {
            // The fallback carries no colour: it is drawn in the palette's text.
            m_doc = std::make_unique<MessageDocument>();
            m_doc->setDefaultFont(TextFonts::systemFont(MessageStyle::bodyPixelSize));
            m_doc->setPlainText(MessageRenderer::strippedText(m_content.content));
        }
        m_doc->setDocumentMargin(0);
        m_docWidth = -1;
        const auto boxed = [](const QTextBlock &block) {
            return block.isValid() &&
                   block.blockFormat().property(MessageRenderer::CodeBoxProperty).isValid();
        };
        // A code box at the start or end of the body gets its padding outside the document height,
        // so the box is not cut at the body's edges.
        m_bodyTop = boxed(m_doc->firstBlock()) ? MessageStyle::prePadding : 0;
        m_bodyBottom = boxed(m_doc->lastBlock()) ? MessageStyle::prePadding : 0;
    } else {
        MessageRenderer::followAppearance(*m_doc);
    }
    // The width is set only when it changes, since setting it lays the document out again.
    if (m_docWidth != textWidth) {
        m_doc->setTextWidth(textWidth);
        m_docWidth = textWidth;
    }
}

// After releaseDocument, m_docWidth is -1, so the document is rebuilt at the last body width, or
// at least 40 px.
MessageDocument *MessageRow::textDocument()
{
    // Positions do not depend on the width: any width will do to read.
    ensureDocument(m_docWidth > 0 ? m_docWidth : std::max(40, m_bodyRect.width()));
    return m_doc.get();
}

// characterCount includes the closing paragraph separator, so "hi" gives 3 - 1 = 2; the fallback
// reports 0, which turns off selection in it.
int MessageRow::textLength()
{
    const MessageDocument *doc = textDocument();
    return m_fallback ? 0 : doc->characterCount() - 1;
}

// Lays out first when the width changed, so the body rectangle is current; true only inside a body
// with selectable text.
bool MessageRow::isOverText(const QPoint &pos, int width, const RowEnvironment &env)
{
    if (m_layoutWidth != width)
        layout(width, env);
    return m_bodyRect.contains(pos) && textLength() > 0;
}

// Above the body maps to 0 and below to the end: with a body from y 30 to 69, a point at y 80
// gives the full length. The x is clamped into the body so a point beside a line lands at its
// edge.
int MessageRow::textPositionAt(const QPoint &pos, int width, const RowEnvironment &env)
{
    if (m_layoutWidth != width)
        layout(width, env);
    ensureDocument(m_bodyRect.width());
    const int length = textLength();
    if (length == 0 || pos.y() < m_bodyRect.top())
        return 0;
    if (pos.y() > m_bodyRect.bottom())
        return length;
    const QPointF inBody(std::clamp(pos.x() - m_bodyRect.left(), 0, m_bodyRect.width() - 1),
                         pos.y() - m_bodyRect.top());
    return std::clamp(m_doc->documentLayout()->hitTest(inBody, Qt::FuzzyHit), 0, length);
}

// Returns the start and end of the word around the clamped position, or {0, 0} when there is no
// text.
std::pair<int, int> MessageRow::wordAt(int pos)
{
    const int length = textLength();
    if (length == 0)
        return {0, 0};
    QTextCursor cursor(textDocument());
    cursor.setPosition(std::clamp(pos, 0, length));
    cursor.select(QTextCursor::WordUnderCursor);
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

// A block's length counts its separator, so the end is one less: a block at 10 of length 6 gives
// {10, 15}.
std::pair<int, int> MessageRow::paragraphAt(int pos)
{
    const int length = textLength();
    if (length == 0)
        return {0, 0};
    const QTextBlock block = textDocument()->findBlock(std::clamp(pos, 0, length));
    return {block.position(), block.position() + block.length() - 1};
}

// The cursor is anchored at from and moved to to; QTextCursor orders the selection itself, so from
// may come after to.
QTextDocumentFragment MessageRow::fragment(int from, int to)
{
    const int length = textLength();
    if (length == 0)
        return {};
    QTextCursor cursor(textDocument());
    cursor.setPosition(std::clamp(from, 0, length));
    cursor.setPosition(std::clamp(to, 0, length), QTextCursor::KeepAnchor);
    return QTextDocumentFragment(cursor);
}

// Frees the document only; the layout rectangles and m_layoutWidth stay, so the row still paints
// and hit-tests after the document is made again.
void MessageRow::releaseDocument()
{
    m_doc.reset();
    m_docWidth = -1;
}

// Exact once laid out at this width. Otherwise lines are paragraphs plus non-newline characters
// over characters per line: a 400 px column at 7 px per character holds about 57, so 200
// characters in 2 paragraphs give 2 + floor(199 / 57.1) = 5 lines.
int MessageRow::estimatedHeight(int width) const
{
    if (m_layoutWidth == width)
        return m_height;
    const Metrics &m = metrics();
    const int textWidth = std::max(40, width - m.padX * 2 - m.avatar - m.gap);
    const qreal perLine = std::max(1.0, textWidth / m.averageBodyChar);
    const int lines = m_plain.isEmpty()
                          ? 0
                          : m_plainParagraphs +
                                int(std::floor((m_plain.size() - m_plainParagraphs + 1) / perLine));
    int column = m.headerHeight + (lines > 0 ? m.columnSpacing : 0) + lines * m.bodyLine;
    // The optional sections follow layout's order and spacing, with the placeholder height
    // standing in for an image.
    if (m_content.attachment && m_style != RowStyle::Thread)
        column += m.columnSpacing +
                  (m_content.attachment->contentType.startsWith(QLatin1String("image/")) &&
                           m_style == RowStyle::Channel
                       ? kPlaceholder.height()
                       : QFontMetrics(m.linkFont).height());
    if (m_style == RowStyle::Channel && !m_content.reactions.isEmpty())
        column += m.columnSpacing + QFontMetrics(m.smallFont).height() + kChipPadY * 2;
    if (m_style == RowStyle::Channel && m_content.replyCount > 0)
        column += m.columnSpacing + QFontMetrics(m.smallBold).height();
    if (m_content.unsent)
        column += m.columnSpacing + QFontMetrics(m.smallFont).height();
    // Never less than the avatar plus padding, as in layout.
    return m.padY * 2 + std::max(m.avatar, column);
}

// Lays out only when the width differs from the last layout.
int MessageRow::height(int width, const RowEnvironment &env)
{
    if (m_layoutWidth != width)
        layout(width, env);
    return m_height;
}

// Walks down from the top padding, adding column spacing before each section present, and stores
// each section's rectangle in row coordinates for paint, hitTest and targetRect.
void MessageRow::layout(int width, const RowEnvironment &env)
{
    const Metrics &m = metrics();
    m_layoutWidth = width;
    const int x = m.padX + m.avatar + m.gap;
    const int textWidth = std::max(40, width - x - m.padX);
    m_avatarRect = QRect(m.padX, m.padY, m.avatar, m.avatar);
    int y = m.padY;
    m_headerBaseline = y + m.headerHeight;
    y += m.headerHeight + m.columnSpacing;

    ensureDocument(textWidth);
    // A body without text (a file sent alone) takes no room at all.
    const bool emptyBody = m_doc->isEmpty();
    const int bodyHeight = emptyBody ? 0 : int(std::ceil(m_doc->size().height()));
    m_bodyRect = QRect(x, y + m_bodyTop, textWidth, bodyHeight);
    // An empty body gives back the spacing added after the header, so the next section is one gap
    // below the header, not two.
    y += emptyBody ? -m.columnSpacing : m_bodyTop + bodyHeight + m_bodyBottom;

    m_attachmentRect = QRect();
    if (const auto url = attachmentURL(env)) {
        y += m.columnSpacing;
        if (showsImage(env)) {
            const QImage image = attachmentImage(env, *url);
            m_attachmentRect = QRect(QPoint(x, y), fitted(image.size(), textWidth));
        } else {
            // Reserves 16 px for the icon and 4 px of gap before the filename, capped at the
            // column width; paint draws the text 20 px in.
            const QFontMetrics fm(m.linkFont);
            const int w =
                16 + 4 + fm.horizontalAdvance(RemoteText::line(m_content.attachment->filename));
            m_attachmentRect = QRect(x, y, std::min(w, textWidth), std::max(fm.height(), 16));
        }
        y += m_attachmentRect.height();
    }

    m_chipRects.clear();
    // Chips go left to right on a single line with kChipSpacing between them, in the order of the
    // reactions.
    if (m_style == RowStyle::Channel && !m_content.reactions.isEmpty()) {
        y += m.columnSpacing;
        const int h = QFontMetrics(m.smallFont).height() + kChipPadY * 2;
        int cx = x;
        for (const Reaction &r : m_content.reactions) {
            const int w = chipWidth(r, m.smallFont);
            m_chipRects.append(QRect(cx, y, w, h));
            cx += w + kChipSpacing;
        }
        y += h;
    }

    m_replyRect = QRect();
    if (m_style == RowStyle::Channel && m_content.replyCount > 0) {
        y += m.columnSpacing;
        const QFontMetrics fm(m.smallBold);
        const QString label = replyLabel(m_content.replyCount);
        m_replyRect = QRect(x, y, fm.horizontalAdvance(label), fm.height());
        y += fm.height();
    }

    // Retry sits 10 px after "Not sent"; Discard starts at Retry's right() plus 11, and since
    // right() is left plus width minus one, that is also a 10 px gap.
    m_unsentRect = m_retryRect = m_discardRect = QRect();
    if (m_content.unsent) {
        y += m.columnSpacing;
        const QFontMetrics fm(m.smallFont);
        const QFontMetrics bold(m.smallBold);
        const int notSent = fm.horizontalAdvance(u"Not sent"_s);
        m_unsentRect = QRect(x, y, notSent, fm.height());
        m_retryRect = QRect(x + notSent + 10, y, bold.horizontalAdvance(u"Retry"_s), fm.height());
        m_discardRect =
            QRect(m_retryRect.right() + 11, y, bold.horizontalAdvance(u"Discard"_s), fm.height());
        y += fm.height();
    }
    // The avatar sets the minimum, so a short message still fits its avatar and padding.
    m_height = std::max(m.padY * 2 + m.avatar, y + m.padY);
}

// The document may have been released since layout, so it is made again before drawing; everything
// is drawn relative to topLeft.
void MessageRow::paint(QPainter &painter, const QPoint &topLeft, int width,
                       const RowEnvironment &env, const Highlight *highlight)
{
    if (m_layoutWidth != width)
        layout(width, env);
    ensureDocument(m_bodyRect.width());
    const Metrics &m = metrics();
    painter.save();
    painter.translate(topLeft);
    // A message on its way is drawn faded until the server has it.
    if (m_content.isPending())
        painter.setOpacity(m_content.unsent ? 0.8 : 0.55);

    // The avatar image is requested to fill the circle; without a URL or image callback the
    // initial is drawn.
    const std::optional<QUrl> avatar =
        env.avatarURL ? env.avatarURL(m_content.author.avatarUrl) : std::nullopt;
    paintAvatar(painter, m_avatarRect, m_name,
                avatar && env.image
                    ? env.image(*avatar, m_avatarRect.size(), Qt::KeepAspectRatioByExpanding)
                    : QImage());

    // name, time, "(edited)" on one line, vertically centred
    const int x = m_bodyRect.left();
    // Name, time and "(edited)" each start after the previous text's width plus headerSpacing.
    const QRect header(x, m.padY, m_bodyRect.width(), m.headerHeight);
    painter.setFont(m.nameFont);
    painter.setPen(Theme::text());
    const int nameWidth = QFontMetrics(m.nameFont).horizontalAdvance(m_name);
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, m_name);
    painter.setFont(m.timeFont);
    painter.setPen(Theme::dim());
    QRect rest = header.adjusted(nameWidth + m.headerSpacing, 0, 0, 0);
    if (!m_time.isEmpty()) {
        painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, m_time);
        rest.adjust(QFontMetrics(m.timeFont).horizontalAdvance(m_time) + m.headerSpacing, 0, 0, 0);
    }
    if (m_style == RowStyle::Channel && m_content.editedAt)
        painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, u"(edited)"_s);

    // body
    painter.save();
    painter.translate(m_bodyRect.topLeft());
    // The body is drawn at its own origin, clipped to its rectangle; the palette's text colour is
    // what colours the fallback document.
    MessageTextBrowser::paintDecoration(painter, m_doc.get(), m_bodyRect.width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Theme::text());
    context.clip = QRectF(0, 0, m_bodyRect.width(), m_bodyRect.height());
    // The selected span is drawn with the highlight's colours; the fallback offers no text
    // positions, so it gets none.
    if (highlight && !m_fallback) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(m_doc.get());
        selection.cursor.setPosition(highlight->from);
        selection.cursor.setPosition(highlight->to, QTextCursor::KeepAnchor);
        selection.format.setBackground(highlight->background);
        selection.format.setForeground(highlight->text);
        context.selections.append(selection);
    }
    m_doc->documentLayout()->draw(&painter, context);
    painter.restore();

    // attachment
    if (!m_attachmentRect.isNull()) {
        // A non-null attachment rectangle means layout found a URL, so the optional is read
        // directly.
        const QUrl url = *attachmentURL(env);
        if (showsImage(env)) {
            const QImage image = attachmentImage(env, url);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(m_attachmentRect), kImageRadius, kImageRadius);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            // An image not yet loaded shows a panel-coloured box with an 18 px photo icon at its
            // centre.
            if (image.isNull()) {
                painter.fillPath(clip, Theme::panel());
                outlineOnSameColour(painter, QRectF(m_attachmentRect), kImageRadius);
                const int s = 18;
                painter.drawPixmap(
                    QRect(m_attachmentRect.center() - QPoint(s / 2, s / 2), QSize(s, s)),
                    Icons::pixmap(u"photo"_s, Theme::dim(), s,
                                  painter.device()->devicePixelRatioF()));
            } else {
                painter.setClipPath(clip);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(m_attachmentRect, image);
            }
            painter.restore();
        } else {
            // The 14 px paperclip sits in the 20 px that layout reserved before the filename.
            const int s = 14;
            painter.drawPixmap(
                QRect(m_attachmentRect.left(), m_attachmentRect.center().y() - s / 2 + 1, s, s),
                Icons::pixmap(u"paperclip"_s, Theme::accent(), s,
                              painter.device()->devicePixelRatioF()));
            painter.setFont(m.linkFont);
            painter.setPen(Theme::accent());
            painter.drawText(m_attachmentRect.adjusted(20, 0, 0, 0),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             RemoteText::line(m_content.attachment->filename));
        }
    }

    // reaction chips
    for (int i = 0; i < m_chipRects.size(); ++i) {
        // Chip rectangles were built in reaction order, so index i pairs each rectangle with its
        // reaction.
        const Reaction &r = m_content.reactions.at(i);
        const QRect chip = m_chipRects.at(i);
        // The user's own reactions get the accent colour at 35% alpha; the others use the panel
        // colour and an outline when it matches the background.
        QColor fill = r.hasMine ? Theme::accent() : Theme::panel();
        if (r.hasMine)
            fill.setAlphaF(0.35);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(chip), chip.height() / 2.0, chip.height() / 2.0);
        painter.fillPath(capsule, fill);
        if (!r.hasMine)
            outlineOnSameColour(painter, QRectF(chip), chip.height() / 2.0);
        painter.setPen(Theme::text());
        const QSize emojiSize = chipEmojiSize(r.emoji);
        const int emojiWidth = emojiSize.width();
        // The emoji pixmap is centred vertically in the chip, and the count follows at pad plus
        // emoji width.
        painter.drawPixmap(
            QPoint(chip.left() + kChipPadX, chip.top() + (chip.height() - emojiSize.height()) / 2),
            chipEmoji(r.emoji, painter.device()->devicePixelRatioF()));
        painter.setFont(m.smallFont);
        painter.drawText(chip.adjusted(kChipPadX + emojiWidth, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, chipText(r));
        painter.restore();
    }

    if (!m_replyRect.isNull()) {
        painter.setFont(m.smallBold);
        painter.setPen(Theme::accent());
        painter.drawText(m_replyRect, Qt::AlignLeft | Qt::AlignVCenter,
                         replyLabel(m_content.replyCount));
    }

    if (m_content.unsent) {
        painter.setFont(m.smallFont);
        painter.setPen(Theme::red());
        painter.drawText(m_unsentRect, Qt::AlignLeft | Qt::AlignVCenter, u"Not sent"_s);
        painter.setFont(m.smallBold);
        painter.setPen(Theme::accent());
        painter.drawText(m_retryRect, Qt::AlignLeft | Qt::AlignVCenter, u"Retry"_s);
        painter.setPen(Theme::dim());
        painter.drawText(m_discardRect, Qt::AlignLeft | Qt::AlignVCenter, u"Discard"_s);
    }
    painter.restore();
}

// Retry and Discard are checked first, with 4 by 3 px of slack, because on a pending message they
// are the only targets; after that chips, reply, attachment and then links in the body, in that
// order.
MessageRow::Hit MessageRow::hitTest(const QPoint &pos, int width, const RowEnvironment &env)
{
    if (m_layoutWidth != width)
        layout(width, env);
    Hit hit;
    if (m_content.unsent) {
        if (m_retryRect.adjusted(-4, -3, 4, 3).contains(pos))
            return {Target::Retry, -1, {}};
        if (m_discardRect.adjusted(-4, -3, 4, 3).contains(pos))
            return {Target::Discard, -1, {}};
    }
    // Nothing on a message that has not reached the server acts on it.
    if (m_content.isPending())
        return hit;
    for (int i = 0; i < m_chipRects.size(); ++i)
        if (m_chipRects.at(i).contains(pos))
            return {Target::Reaction, i, {}};
    if (m_replyRect.contains(pos))
        return {Target::Reply, -1, {}};
    if (!m_attachmentRect.isNull() && m_attachmentRect.contains(pos))
        if (const auto url = attachmentURL(env))
            return {Target::Attachment, -1, *url};
    if (m_bodyRect.contains(pos)) {
        ensureDocument(m_bodyRect.width());
        // The point is made body-relative before asking the layout for a link anchor; a non-empty
        // anchor becomes a Link target carrying its URL.
        const QString anchor =
            m_doc->documentLayout()->anchorAt(QPointF(pos - m_bodyRect.topLeft()));
        if (!anchor.isEmpty())
            return {Target::Link, -1, QUrl(anchor)};
    }
    return hit;
}

// Does not create a document: with none made or after a release it returns an empty list.
QStringList MessageRow::linkTexts(const QUrl &href)
{
    if (!m_doc)
        return {};
    return LinkSafety::linkTexts(*m_doc, href);
}

// Link answers with the whole body rectangle, and a reaction index outside the chips gives an
// empty rectangle.
QRect MessageRow::targetRect(Target target, int index, int width, const RowEnvironment &env)
{
    if (m_layoutWidth != width)
        layout(width, env);
    switch (target) {
    case Target::Reaction:
        return index >= 0 && index < m_chipRects.size() ? m_chipRects.at(index) : QRect();
    case Target::Reply:
        return m_replyRect;
    case Target::Attachment:
        return m_attachmentRect;
    case Target::Retry:
        return m_retryRect;
    case Target::Discard:
        return m_discardRect;
    case Target::Link:
        return m_bodyRect;
    case Target::None:
        break;
    }
    return QRect();
}
