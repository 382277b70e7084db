/*
 * Shows one message body. setHtml renders the HTML through MessageRenderer into a MessageDocument
 * shown by a MessageTextBrowser, or shows stripped plain text in a QLabel when rendering returns
 * null; only one of the two children exists at a time. The browser is exactly as tall as its
 * wrapped text: heightForWidth lays the document out at the asked width and caches the answer for
 * one width. Before Qt draws the text, it paints code boxes and quote bars under it. Link clicks,
 * tool tips and the context menu go through LinkSafety, and appearance changes reach the document
 * or the label through applyTheme.
 */
#include "text/MessageBodyView.h"

#include "text/LinkSafety.h"
#include "text/MessageRenderer.h"
#include "text/MessageStyle.h"
#include "theme/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

MessageTextBrowser::MessageTextBrowser(QWidget *parent) : QTextBrowser(parent)
{
    // Links are never followed by QTextBrowser itself; every activation goes through the
    // anchorClicked handler below.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // No scroll bars, because the widget is always sized to the whole document.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    followAppearance();
    // Selectable, not editable: no caret, as in a label.
    setCursorWidth(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width makes the layout ask heightForWidth for each width it offers.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // QTextBrowser activates a link on release over the link it was pressed on.
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // The texts are gathered from the whole document at click time, so every run that links to
        // this URL is checked, not only the clicked one. Both Asked and Refused emit opened as
        // false.
        const LinkSafety::Outcome outcome =
            LinkSafety::activate(window(), url, LinkSafety::linkTexts(*document(), url));
        emit linkActivated(url, outcome == LinkSafety::Outcome::Opened);
    });
}

bool MessageTextBrowser::viewportEvent(QEvent *event)
{
    // Both branches return true, so only the link target is ever shown as a tool tip; off a link,
    // any earlier tip is hidden.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString href = anchorAt(help->pos());
        if (href.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), LinkSafety::toolTip(QUrl(href)), viewport());
        return true;
    }
    return QTextBrowser::viewportEvent(event);
}

void MessageTextBrowser::contextMenuEvent(QContextMenuEvent *event)
{
    // createStandardContextMenu expects a document position, so the scroll offsets are added;
    // anchorAt below takes the viewport position as it is.
    const QPoint inDocument =
        event->pos() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    QMenu *menu = createStandardContextMenu(inDocument);
    // popup does not block, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString href = anchorAt(event->pos());
    if (!href.isEmpty()) {
        // Qt's own item copies the address unseen; ours shows it first.
        if (auto *own = menu->findChild<QAction *>(QStringLiteral("link-copy")))
            menu->removeAction(own);
        LinkSafety::addLinkActions(menu, QUrl(href));
    }
    menu->popup(event->globalPos());
}

void MessageTextBrowser::followAppearance()
{
    // Qt draws list discs in the palette's text colour: the body colour.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, MessageStyle::textColors().text);
    setPalette(palette);
    // Recolours only when the appearance differs from the document's own. A document Qt created
    // itself is not a MessageDocument, so the cast yields null.
    if (auto *doc = qobject_cast<MessageDocument *>(document());
        doc && MessageRenderer::followAppearance(*doc))
        viewport()->update();
}

void MessageTextBrowser::setMessageDocument(MessageDocument *doc)
{
    // Qt deletes the document it made itself; one of ours goes when replaced.
    const QPointer<QTextDocument> old = document();
    doc->setParent(this);
    setDocument(doc);
    if (old && old != doc && old->parent() == this)
        delete old.data();
    // Cached heights belong to the old document.
    m_cachedWidth = -1;
    updateGeometry();
}

int MessageTextBrowser::heightForWidth(int width) const
{
    if (width <= 0)
        return 0;
    // The cache is keyed on width alone; it is mutable because this method is const.
    if (width == m_cachedWidth)
        return m_cachedHeight;
    m_cachedWidth = width;
    // Example: a hidden browser asked for 400 lays out its own document at 400. A visible one laid
    // out at 600 and asked for 400 measures a clone, so the shown layout stays at 600.
    if (!isVisible() || document()->textWidth() == width) {
        // Nothing is shown yet (or at this width): the document itself may be
        // laid out at the width asked; showing it lays it out again anyway.
        document()->setTextWidth(width);
        // Rounding up turns a height such as 37.2 into 38, so the last line is not cut off.
        m_cachedHeight = int(std::ceil(document()->size().height()));
        return m_cachedHeight;
    }
    // Lay out a copy, so that asking does not disturb what is shown.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    m_cachedHeight = int(std::ceil(copy->size().height()));
    return m_cachedHeight;
}

QSize MessageTextBrowser::sizeHint() const
{
    // 600 is used until the widget has a width of its own.
    const int width = this->width() > 0 ? this->width() : 600;
    return {width, heightForWidth(width)};
}

QSize MessageTextBrowser::minimumSizeHint() const
{
    return {0, 0};
}

void MessageTextBrowser::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // A new width can mean a new height; the row must grow with it.
    updateGeometry();
}

void MessageTextBrowser::wheelEvent(QWheelEvent *event)
{
    // The text is never taller than the view: the wheel belongs to the list
    // the message sits in.
    event->ignore();
}

void MessageTextBrowser::paintEvent(QPaintEvent *event)
{
    {
        // The painter is scoped so that it ends before the base class opens its own on the
        // viewport; decoration drawn first lies under the text.
        QPainter painter(viewport());
        painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        paintDecoration(painter, document(),
                        document()->textWidth() > 0 ? document()->textWidth()
                                                    : viewport()->width());
    }
    QTextBrowser::paintEvent(event);
}

// What the style block asks for and Qt's rich text cannot draw: the rounded,
// padded box of a code block and the bar beside a quote.
void MessageTextBrowser::paintDecoration(QPainter &painter, QTextDocument *doc, qreal width)
{
    QTextDocument *const document = doc;
    // size() is called for its side effect of laying the document out.
    document->size(); // lays the blocks out before their rectangles are read
    painter.setRenderHint(QPainter::Antialiasing);
    // boxTop carries from the block that opens a box (bit 1) to the one that closes it (bit 2).
    // Edges 1, 0, 2 on three blocks give one rounded rectangle, from the first block's top minus
    // padding to the third's bottom plus padding, across the full width.
    qreal boxTop = 0;
    // -1 means no quote bar is open.
    qreal barTop = -1;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const QTextLayout *lines = block.layout();
        if (!lines)
            continue;
        const QRectF rect = lines->boundingRect().translated(lines->position());
        const qreal textTop = rect.top();
        const qreal textBottom = rect.bottom();
        const QVariant box = format.property(MessageRenderer::CodeBoxProperty);
        if (box.isValid()) {
            const int edges = box.toInt();
            if (edges & 1)
                boxTop = textTop - MessageStyle::prePadding;
            if (edges & 2) {
                QPainterPath path;
                path.addRoundedRect(
                    QRectF(0, boxTop, width, textBottom + MessageStyle::prePadding - boxTop),
                    MessageStyle::preRadius, MessageStyle::preRadius);
                painter.fillPath(path, MessageStyle::codeBackground());
            }
        }
        const int level = format.property(MessageRenderer::QuoteBarProperty).toInt();
        if (level > 0) {
            if (barTop < 0)
                barTop = textTop;
            const QTextBlock next = block.next();
            // Adjoining quote blocks with no margin between them share one bar, while any margin
            // starts a new one.
            const bool continues =
                next.isValid() &&
                next.blockFormat().property(MessageRenderer::QuoteBarProperty).toInt() > 0 &&
                next.blockFormat().topMargin() == 0 && format.bottomMargin() == 0;
            if (!continues) {
                const qreal inset = MessageStyle::quoteBarWidth + MessageStyle::quotePadding;
                // The renderer widened the left margin by the bar and its padding, so the bar sits
                // in that room just left of the text.
                const qreal x = format.leftMargin() - inset;
                painter.fillRect(
                    QRectF(x, barTop, MessageStyle::quoteBarWidth, textBottom - barTop),
                    MessageStyle::quoteBarColor());
                barTop = -1;
            }
        }
    }
}

MessageBodyView::MessageBodyView(const QString &html, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&AppearanceController::instance(), &AppearanceController::appearanceChanged, this,
            &MessageBodyView::applyTheme);
    setHtml(html);
}

void MessageBodyView::setHtml(const QString &html)
{
    m_html = html;
    std::unique_ptr<MessageDocument> doc = MessageRenderer::render(html);
    // render returns null when the HTML cannot be encoded as UTF-8, or when it shows no text even
    // though stripped text remains.
    if (doc) {
        delete m_fallback;
        m_fallback = nullptr;
        if (!m_browser) {
            m_browser = new MessageTextBrowser(this);
            layout()->addWidget(m_browser);
        }
        // The browser takes ownership by parenting the document to itself.
        m_browser->setMessageDocument(doc.release());
    } else {
        delete m_browser;
        m_browser = nullptr;
        if (!m_fallback) {
            m_fallback = new QLabel(this);
            m_fallback->setTextFormat(Qt::PlainText);
            m_fallback->setWordWrap(true);
            m_fallback->setTextInteractionFlags(Qt::NoTextInteraction);
            m_fallback->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            QFont font = m_fallback->font();
            font.setPixelSize(MessageStyle::bodyPixelSize);
            m_fallback->setFont(font);
            layout()->addWidget(m_fallback);
        }
        // Tags are removed but entities stay as written, and plain-text format keeps the label
        // from interpreting any of it.
        m_fallback->setText(MessageRenderer::strippedText(html));
        // Only the fallback needs theming here, because render already coloured a new document for
        // the current appearance.
        applyTheme();
    }
    // The new content can change the height, so the layout must ask again.
    updateGeometry();
}

void MessageBodyView::applyTheme()
{
    if (m_browser)
        m_browser->followAppearance();
    if (!m_fallback)
        return;
    QPalette palette = m_fallback->palette();
    palette.setColor(QPalette::WindowText, Theme::text());
    m_fallback->setPalette(palette);
}

int MessageBodyView::heightForWidth(int width) const
{
    if (m_browser)
        return m_browser->heightForWidth(width);
    if (m_fallback)
        return m_fallback->heightForWidth(width);
    return 0;
}

QSize MessageBodyView::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 600;
    return {width, heightForWidth(width)};
}
