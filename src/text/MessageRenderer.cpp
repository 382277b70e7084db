#include "text/MessageRenderer.h"

#include "text/MessageStyle.h"
#include "text/TextFonts.h"

#include <QStringEncoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>

QVariant MessageDocument::loadResource(int, const QUrl &name)
{
    m_refused.append(name);
    return {};
}

namespace MessageRenderer {

namespace {

bool namesMonospace(const QStringList &families)
{
    for (const QString &family : families) {
        const QString lower = family.toLower();
        if (lower.contains(QLatin1String("menlo")) || lower == QLatin1String("monospace"))
            return true;
    }
    return false;
}

bool hasVisibleText(const QTextDocument &doc)
{
    for (const QChar c : doc.toRawText()) {
        if (c != QChar::ParagraphSeparator && c != QChar::LineSeparator &&
            c != QChar::ObjectReplacementCharacter && c != QChar(0xfdd0) && c != QChar(0xfdd1))
            return true;
    }
    return false;
}

// A size a body may not take: larger than the headings of the program's own
// screens, where a message could pass for part of the window.
bool isLargerThanHeading(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return format.intProperty(QTextFormat::FontPixelSize) > MessageStyle::headingPixelSize;
    if (format.hasProperty(QTextFormat::FontPointSize))
        return format.doubleProperty(QTextFormat::FontPointSize) * 96 / 72 >
               MessageStyle::headingPixelSize;
    // <big>, <h1>–<h3>, <font size="+1"> and up.
    return format.intProperty(QTextFormat::FontSizeAdjustment) > 0;
}

// Floating or placed frames and tables go back into the flow of the text, and
// lose any background picture, so nothing of a body stands apart from it.
void flattenFrames(QTextFrame *frame)
{
    for (QTextFrame *child : frame->childFrames()) {
        QTextFrameFormat format = child->frameFormat();
        if (format.position() != QTextFrameFormat::InFlow ||
            format.hasProperty(QTextFormat::BackgroundImageUrl)) {
            format.setPosition(QTextFrameFormat::InFlow);
            format.clearProperty(QTextFormat::BackgroundImageUrl);
            child->setFrameFormat(format);
        }
        if (auto *table = qobject_cast<QTextTable *>(child)) {
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c) {
                    QTextTableCell cell = table->cellAt(r, c);
                    QTextCharFormat cellFormat = cell.format();
                    if (!cellFormat.hasProperty(QTextFormat::BackgroundImageUrl))
                        continue;
                    cellFormat.clearProperty(QTextFormat::BackgroundImageUrl);
                    cell.setFormat(cellFormat);
                }
        }
        flattenFrames(child);
    }
}

// The run-level parts of the block's rules that Qt does not apply: the body
// colour (Qt honours the body rule only inside an explicit <body>), and a
// monospaced family behind "Menlo" (Qt would fall back to a proportional one).
// Every run whose colour comes from the block is marked with its role and
// takes that role's colour in the given appearance.
void applyRunRules(QTextDocument &doc, const MessageStyle::TextColors &colors)
{
    QList<QPair<QPair<int, int>, QTextCharFormat>> changes;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            QTextCharFormat change;
            const MessageStyle::ColorRole role =
                MessageStyle::roleOfImported(format.hasProperty(QTextFormat::ForegroundBrush)
                                                 ? std::optional(format.foreground().color())
                                                 : std::nullopt);
            if (role != MessageStyle::ColorRole::None) {
                change.setProperty(ColorRoleProperty, int(role));
                change.setForeground(MessageStyle::colorFor(role, colors));
            }
            const QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
            if (namesMonospace(families)) {
                QStringList mono{QStringLiteral("Menlo")};
                mono += TextFonts::monospaceFallbacks();
                change.setFontFamilies(mono);
                change.setFontStyleHint(QFont::Monospace);
                change.setFontFixedPitch(true);
            }
            // Qt's image handler reads a bare path from disk by itself, past
            // loadResource; an image keeps its place but loses its source.
            if (format.isImageFormat() && !format.toImageFormat().name().isEmpty())
                change.setProperty(QTextFormat::ImageName, QString());
            if (format.hasProperty(QTextFormat::BackgroundImageUrl))
                change.setProperty(QTextFormat::BackgroundImageUrl, QString());
            if (isLargerThanHeading(format)) {
                change.setProperty(QTextFormat::FontPixelSize, MessageStyle::bodyPixelSize);
                change.setProperty(QTextFormat::FontPointSize,
                                   qreal(MessageStyle::bodyPixelSize) * 72 / 96);
                change.setProperty(QTextFormat::FontSizeAdjustment, 0);
            }
            if (!change.properties().isEmpty())
                changes.append({{fragment.position(), fragment.length()}, change});
        }
    }
    // Emoji in colour: the text family here has monochrome emoticons.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString text = fragment.text();
            QStringList families =
                fragment.charFormat().property(QTextFormat::FontFamilies).toStringList();
            if (families.isEmpty())
                families = doc.defaultFont().families();
            QTextCharFormat emoji;
            emoji.setFontFamilies(TextFonts::emojiFamilies() + families);
            for (qsizetype i = 0; i < text.size();) {
                qsizetype end = i;
                while (const int n = TextFonts::emojiLengthAt(text, end))
                    end += n;
                if (end > i) {
                    changes.append({{fragment.position() + int(i), int(end - i)}, emoji});
                    i = end;
                } else {
                    ++i;
                }
            }
        }
    }
    // List markers are drawn in the block's own character format.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (!block.charFormat().hasProperty(QTextFormat::ForegroundBrush)) {
            QTextCharFormat marker;
            marker.setForeground(colors.text);
            marker.setProperty(ColorRoleProperty, int(MessageStyle::ColorRole::Text));
            QTextCursor(block).mergeBlockCharFormat(marker);
        }
    }
    for (const auto &[range, change] : std::as_const(changes)) {
        QTextCursor cursor(&doc);
        cursor.setPosition(range.first);
        cursor.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(change);
    }
}

// A line break that ends a paragraph draws no line of its own, as in a
// browser: the composer writes an empty line as "<p><br/></p>", which Qt
// would otherwise show at twice the height.
void dropClosingLineBreaks(QTextDocument &doc)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (!block.text().endsWith(QChar::LineSeparator))
            continue;
        const int end = block.position() + block.length() - 1;
        QTextCursor cursor(&doc);
        cursor.setPosition(end - 1);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// Block decoration: quotes are indented behind room for their bar, code
// blocks lose Qt's square block background for the view's rounded box and
// get their padding as margins.
void applyBlockRules(QTextDocument &doc)
{
    const int quoteInset = MessageStyle::quoteBarWidth + MessageStyle::quotePadding;
    const int pad = MessageStyle::prePadding;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        bool changed = false;
        const int level = format.property(QTextFormat::BlockQuoteLevel).toInt();
        if (level > 0) {
            format.setLeftMargin(format.leftMargin() + level * quoteInset);
            format.setProperty(QuoteBarProperty, level);
            changed = true;
        }
        const QBrush background = format.background();
        if (background.style() != Qt::NoBrush &&
            background.color() == MessageStyle::codeBackground()) {
            const QTextBlock previous = block.previous();
            const QTextBlock next = block.next();
            const auto isPre = [](const QTextBlock &b) {
                return b.isValid() && b.blockFormat().property(CodeBoxProperty).isValid();
            };
            const bool first = !isPre(previous) || format.topMargin() > 0;
            const bool last =
                !next.isValid() || format.bottomMargin() > 0 ||
                next.blockFormat().background().color() != MessageStyle::codeBackground() ||
                next.blockFormat().topMargin() > 0;
            format.clearBackground();
            format.setLeftMargin(format.leftMargin() + pad);
            format.setRightMargin(format.rightMargin() + pad);
            if (first)
                format.setTopMargin(format.topMargin() + pad);
            if (last)
                format.setBottomMargin(format.bottomMargin() + pad);
            // 1 opens a box, 2 closes it, 3 both, 0 continues it.
            format.setProperty(CodeBoxProperty, (first ? 1 : 0) | (last ? 2 : 0));
            changed = true;
        }
        if (format.hasProperty(QTextFormat::BackgroundImageUrl)) {
            format.clearProperty(QTextFormat::BackgroundImageUrl);
            changed = true;
        }
        if (changed) {
            QTextCursor cursor(block);
            cursor.setBlockFormat(format);
        }
    }
}

} // namespace

std::unique_ptr<MessageDocument> render(const QString &html)
{
    const QString document = MessageStyle::block() + html;
    QStringEncoder encoder(QStringEncoder::Utf8);
    const QByteArray bytes = encoder.encode(document);
    if (encoder.hasError())
        return nullptr;

    auto doc = std::make_unique<MessageDocument>();
    QFont font = TextFonts::systemFont(MessageStyle::bodyPixelSize);
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    doc->setIndentWidth(MessageStyle::listIndent);
    doc->setUndoRedoEnabled(false);
    doc->setHtml(QString::fromUtf8(bytes));

    if (!hasVisibleText(*doc) && !strippedText(html).trimmed().isEmpty())
        return nullptr;
    dropClosingLineBreaks(*doc);
    const Theme::Appearance appearance = Theme::currentAppearance();
    doc->setAppearance(appearance);
    applyRunRules(*doc, MessageStyle::textColors(appearance));
    applyBlockRules(*doc);
    flattenFrames(doc->rootFrame());
    return doc;
}

bool followAppearance(MessageDocument &doc)
{
    const Theme::Appearance appearance = Theme::currentAppearance();
    if (doc.appearance() == appearance)
        return false;
    doc.setAppearance(appearance);
    const MessageStyle::TextColors colors = MessageStyle::textColors(appearance);
    const auto colorOf = [&](const QTextFormat &format) {
        return MessageStyle::colorFor(
            MessageStyle::ColorRole(format.property(ColorRoleProperty).toInt()), colors);
    };
    QList<QPair<QPair<int, int>, QColor>> runs;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.charFormat().hasProperty(ColorRoleProperty)) {
            QTextCharFormat marker;
            marker.setForeground(colorOf(block.charFormat()));
            QTextCursor(block).mergeBlockCharFormat(marker);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().hasProperty(ColorRoleProperty))
                runs.append(
                    {{fragment.position(), fragment.length()}, colorOf(fragment.charFormat())});
        }
    }
    for (const auto &[range, color] : std::as_const(runs)) {
        QTextCursor cursor(&doc);
        cursor.setPosition(range.first);
        cursor.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
        QTextCharFormat change;
        change.setForeground(color);
        cursor.mergeCharFormat(change);
    }
    return true;
}

// Removes what "<[^>]+>" matches, scanning left to right. Written out
// because the expression engine refuses text that is not valid UTF-16 (an
// unpaired surrogate), which is exactly a body that needs the fallback.
QString strippedText(const QString &html)
{
    QString text;
    text.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        if (html.at(i) == u'<') {
            const qsizetype close = html.indexOf(u'>', i + 1);
            if (close > i + 1) {
                i = close + 1;
                continue;
            }
        }
        text.append(html.at(i));
        ++i;
    }
    return text;
}

bool opensExternally(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

} // namespace MessageRenderer
