/*
 * Shows a ComposerController's RichComposerView inside a rounded, outlined panel, with a
 * placeholder label laid over the editor while it is empty. Placeholder visibility follows the
 * controller's hasTextChanged signal, and its colour is refreshed on appearance changes. The bar's
 * public callbacks reach the controller only through wireCallbacks, which runs on every show and
 * every placeholder change, so a callback assigned later takes effect at the next of those. send
 * reads the content, filters it, hands it out and clears the composer.
 */
#include "text/ComposerBar.h"

#include "text/ComposerController.h"
#include "text/RemoteText.h"
#include "text/RichComposerView.h"
#include "text/TextFonts.h"
#include "theme/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr qreal cornerRadius = 6;
}

ComposerBar::ComposerBar(const QString &placeholder, QWidget *parent)
    : QWidget(parent), m_placeholder(placeholder)
{
    m_controller = new ComposerController(this);
    auto *layout = new QVBoxLayout(this);
    // The one-pixel margin keeps the view off the one-pixel border that paintEvent draws.
    layout->setContentsMargins(1, 1, 1, 1);
    m_view = new RichComposerView(m_controller, TextFonts::bodyPixelSize, this);
    // The panel paints its own background, so the view's toolbar leaves it showing through.
    m_view->setPaintsToolbarBackground(false);
    layout->addWidget(m_view);

    m_placeholderLabel = new QLabel(this);
    m_placeholderLabel->setObjectName(QStringLiteral("composerPlaceholder"));
    m_placeholderLabel->setFont(TextFonts::systemFont(TextFonts::bodyPixelSize));
    // Mouse events pass through the label, so clicks on the placeholder land in the editor.
    m_placeholderLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label is not in the layout: a fixed offset places it over the editor, and raise() keeps
    // it above the view.
    m_placeholderLabel->move(14, 10);
    m_placeholderLabel->raise();

    connect(m_controller, &ComposerController::hasTextChanged, this,
            &ComposerBar::updatePlaceholder);
    connect(&AppearanceController::instance(), &AppearanceController::appearanceChanged, this,
            [this] {
                updatePlaceholder();
                update();
            });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    updatePlaceholder();
}

void ComposerBar::setPlaceholder(const QString &placeholder)
{
    if (placeholder == m_placeholder)
        return;
    m_placeholder = placeholder;
    // Rewiring copies the bar's current onTyping, onAttach and onPasteImage into the controller.
    wireCallbacks();
    updatePlaceholder();
}

bool ComposerBar::isPlaceholderVisible() const
{
    return !m_placeholderLabel->isHidden();
}

void ComposerBar::updatePlaceholder()
{
    RemoteText::setLabel(m_placeholderLabel, m_placeholder);
    QPalette palette = m_placeholderLabel->palette();
    palette.setColor(QPalette::WindowText, Theme::dim());
    m_placeholderLabel->setPalette(palette);
    m_placeholderLabel->adjustSize();
    // The controller counts whitespace-only content as empty, so the placeholder stays visible
    // over spaces.
    m_placeholderLabel->setVisible(!m_controller->hasText());
    m_placeholderLabel->raise();
}

void ComposerBar::wireCallbacks()
{
    // onSend goes through the bar's own send so its checks and the clear apply; the other three
    // are copies of whatever the bar holds at this moment.
    m_controller->onSend = [this] { send(); };
    m_controller->onTextChange = onTyping;
    m_controller->onAttach = onAttach;
    m_controller->onPasteImage = onPasteImage;
}

void ComposerBar::showEvent(QShowEvent *event)
{
    wireCallbacks();
    QWidget::showEvent(event);
}

void ComposerBar::send()
{
    const QString html = m_controller->serialize();
    const QString text = m_controller->text();
    // Trimming removes spaces as well as line breaks, so content such as "  \n" counts as empty
    // and is refused unless allowsEmptySend is set.
    if (text.trimmed().isEmpty() && !allowsEmptySend)
        return;
    // A refused message leaves the composer untouched, since the clear below is never reached.
    if (accepts && !accepts(html, text))
        return;
    if (onSend)
        onSend(html, text);
    // The composer is cleared even when no onSend handler is set.
    m_controller->clear();
}

void ComposerBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Insetting by half a pixel places the one-pixel stroke fully inside the widget instead of
    // clipping half of it at the edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(path, Theme::panel());
    painter.setPen(QPen(Theme::border(), 1));
    painter.drawPath(path);
}
