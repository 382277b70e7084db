/*
 * Builds the composer: an editor above a fixed-height toolbar of formatting buttons. The
 * constructor links the editor and the controller in both directions, and forwards every
 * textChanged to the controller. Each button calls one controller member function through a
 * pointer-to-member. m_controller is a QPointer, so every forwarded call first checks that the
 * controller still exists. applyTheme runs once at construction and again on each appearance
 * change. It resets the palettes and moves runs typed in the previous text colour over to the new
 * one.
 */
#include "text/RichComposerView.h"

#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/TextFonts.h"
#include "theme/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// 30 pixels minus the row's 3-pixel top and bottom margins leaves 24 pixels for the buttons.
constexpr int toolbarHeight = 30;

// One tip per formatting button, in the same order as the buttons are added.
struct ToolTips {
    const char *bold, *italic, *strike, *code, *codeBlock, *quote, *bullet;
};

// The shortcut forms as the platform writes them.
constexpr ToolTips toolTips
{
#if defined(Q_OS_MACOS)
    "Bold (\u2318B)", "Italic (\u2318I)", "Strikethrough (\u2318\u21E7X)", "Inline code (\u2318E)",
        "Code block (\u2318\u2325C)", "Quote (\u2318\u21E7B)", "Bullet list (\u2318\u21E78)",
#else
    "Bold (Ctrl+B)", "Italic (Ctrl+I)", "Strikethrough (Ctrl+Shift+X)", "Inline code (Ctrl+E)",
        "Code block (Ctrl+Alt+C)", "Quote (Ctrl+Shift+B)", "Bullet list (Ctrl+Shift+8)",
#endif
};

// systemFont clears bold and italic, so the weight must be set afterwards.
QFont buttonFont(int pixelSize, int weight = QFont::Normal)
{
    QFont font = TextFonts::systemFont(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

// Buttons must exist before applyTheme runs, because it walks m_buttons. m_textColor starts
// invalid, so the first applyTheme recolours nothing and only records the colour.
RichComposerView::RichComposerView(ComposerController *controller, int fontSize, QWidget *parent)
    : QWidget(parent), m_controller(controller), m_fontSize(fontSize)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_editor = new ComposerTextView(this);
    m_editor->setObjectName(QStringLiteral("composerEditor"));
    // The link runs both ways only when a controller is given. With a null one the editor still
    // works, but nothing is forwarded.
    m_editor->controller = controller;
    if (controller)
        controller->textView = m_editor;
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setLineWrapMode(QTextEdit::WidgetWidth);
    m_editor->setUndoRedoEnabled(true);
    // Both the viewport and the editor stay unfilled, and applyTheme makes Base transparent, so
    // whatever the host paints shows through behind the text.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->setMinimumHeight(28);
    m_editor->resize(600, 80);
    m_editor->setFont(TextFonts::systemFont(fontSize));
    QTextDocument *doc = m_editor->document();
    // The document margin is zeroed so the root frame alone sets the padding: 9 pixels at the
    // sides and 8 at the top and bottom.
    doc->setDocumentMargin(0);
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setLeftMargin(9);
    frame.setRightMargin(9);
    frame.setTopMargin(8);
    frame.setBottomMargin(8);
    doc->rootFrame()->setFrameFormat(frame);
    // The typing format carries an explicit foreground. That colour is what applyTheme later looks
    // for to find body runs.
    QTextCharFormat typing = TextFonts::fontFormat(TextFonts::systemFont(fontSize));
    typing.setForeground(Theme::text());
    m_editor->setCurrentCharFormat(typing);
    // The coordinator's one job: tell the engine about each user change.
    connect(m_editor, &QTextEdit::textChanged, this, [this] {
        if (m_controller)
            m_controller->textDidChange();
    });
    layout->addWidget(m_editor, 1);

    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("composerToolbar"));
    m_toolbar->setFixedHeight(toolbarHeight);
    auto *row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(2);
    layout->addWidget(m_toolbar);

    // Every button click goes through this helper, so a click after the controller is destroyed
    // does nothing.
    auto bind = [this](QToolButton *button, void (ComposerController::*action)()) {
        connect(button, &QToolButton::clicked, this, [this, action] {
            if (m_controller)
                (m_controller->*action)();
        });
    };
    // buttonFont only sets the weight, so the italic and struck-out fonts are adjusted afterwards.
    QFont italic = buttonFont(12);
    italic.setItalic(true);
    QFont struck = buttonFont(12);
    struck.setStrikeOut(true);
    bind(addButton(QStringLiteral("B"), buttonFont(12, QFont::Bold),
                   QString::fromUtf8(toolTips.bold), 24, "boldButton"),
         &ComposerController::boldAction);
    bind(addButton(QStringLiteral("I"), italic, QString::fromUtf8(toolTips.italic), 24,
                   "italicButton"),
         &ComposerController::italicAction);
    bind(addButton(QStringLiteral("S"), struck, QString::fromUtf8(toolTips.strike), 24,
                   "strikeButton"),
         &ComposerController::strikeAction);
    bind(addButton(QStringLiteral("</>"), buttonFont(11), QString::fromUtf8(toolTips.code), 24,
                   "codeButton"),
         &ComposerController::codeAction);
    bind(addButton(QStringLiteral("```"), buttonFont(11), QString::fromUtf8(toolTips.codeBlock), 24,
                   "codeBlockButton"),
         &ComposerController::codeBlockAction);
    bind(addButton(QStringLiteral("\u275D"), buttonFont(12), QString::fromUtf8(toolTips.quote), 24,
                   "quoteButton"),
         &ComposerController::quoteAction);
    bind(addButton(QStringLiteral("\u2261"), buttonFont(12), QString::fromUtf8(toolTips.bullet), 24,
                   "bulletButton"),
         &ComposerController::bulletAction);
    // The stretch pushes the emoji, attach and send buttons to the right end of the row.
    row->addStretch(1);
    // Kept in a member because emojiAction receives the button itself.
    m_emojiButton = addButton(QStringLiteral("\U0001F60A"), TextFonts::emojiFont(13),
                              QStringLiteral("Emoji"), 24, "emojiButton");
    connect(m_emojiButton, &QToolButton::clicked, this, [this] {
        if (m_controller)
            m_controller->emojiAction(m_emojiButton);
    });
    bind(addButton(QStringLiteral("\U0001F4CE"), TextFonts::emojiFont(13),
                   QStringLiteral("Attach file"), 24, "attachButton"),
         &ComposerController::attachAction);
    // Send gets a wider minimum width, and applyTheme gives it the accent colour instead of the
    // dimmed one.
    m_sendButton = addButton(QStringLiteral("Send"), buttonFont(12, QFont::DemiBold),
                             QStringLiteral("Send message"), 34, "sendButton");
    bind(m_sendButton, &ComposerController::sendAction);

    applyTheme();
    connect(&AppearanceController::instance(), &AppearanceController::appearanceChanged, this,
            &RichComposerView::applyTheme);
}

QToolButton *RichComposerView::addButton(const QString &title, const QFont &font,
                                         const QString &toolTip, int minimumWidth, const char *name)
{
    // Buttons are appended to both the layout and m_buttons in creation order, so the list matches
    // the left-to-right order.
    auto *button = new QToolButton(m_toolbar);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(title);
    button->setFont(font);
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    // With NoFocus, clicking a button leaves keyboard focus in the editor.
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumWidth(minimumWidth);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toolbar->layout()->addWidget(button);
    m_buttons << button;
    return button;
}

void RichComposerView::setPaintsToolbarBackground(bool paints)
{
    m_paintsToolbarBackground = paints;
    update();
}

// Only the toolbar's rectangle is filled; the editor area is left to the host.
void RichComposerView::paintEvent(QPaintEvent *)
{
    if (!m_paintsToolbarBackground)
        return;
    QPainter painter(this);
    painter.fillRect(m_toolbar->geometry(), Theme::panel());
}

void RichComposerView::applyTheme()
{
    const QColor text = Theme::text();
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(palette);

    // Body runs carry the text colour they were typed in; move them over to
    // the new appearance's colour (code-block white stays).
    if (m_textColor.isValid() && m_textColor != text) {
        // Blocked so the controller does not treat the recolouring as a user edit.
        const QSignalBlocker quiet(m_editor); // not a change the user made
        QTextDocument *doc = m_editor->document();
        // Ranges are collected first and formatted afterwards, because merging formats while
        // walking would split and join the very fragments being walked.
        QList<QPair<int, int>> ranges;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().foreground().color() == m_textColor)
                    ranges.append({fragment.position(), fragment.length()});
            }
        }
        // Only the foreground is set, so merging leaves fonts, weights and other attributes as
        // they were.
        QTextCharFormat recolour;
        recolour.setForeground(text);
        for (const auto &[start, length] : std::as_const(ranges)) {
            QTextCursor cursor(doc);
            cursor.setPosition(start);
            cursor.setPosition(start + length, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(recolour);
        }
        // The typing format is moved too, so that the next characters typed use the new colour.
        // This is skipped when there is a selection, because mergeCurrentCharFormat would then
        // recolour the whole selection, including runs of other colours.
        if (m_editor->currentCharFormat().foreground().color() == m_textColor &&
            !m_editor->textCursor().hasSelection())
            m_editor->mergeCurrentCharFormat(recolour);
    }
    // Recorded so that the next change knows which colour to look for.
    m_textColor = text;

    for (QToolButton *button : std::as_const(m_buttons)) {
        QPalette buttonPalette = button->palette();
        buttonPalette.setColor(QPalette::ButtonText,
                               button == m_sendButton ? Theme::accent() : Theme::dim());
        button->setPalette(buttonPalette);
    }
    update();
}
