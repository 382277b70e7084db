#include "text/ComposerTextView.h"

#include "text/ComposerController.h"
#include "text/TextFonts.h"

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include <array>

namespace {

// The formatting shortcuts, tried in order: an extra Shift or Alt does not
// stop a later row from matching. Ctrl is the primary modifier (Command on
// macOS, where Qt maps it so); Alt is the alternate one (Option).
enum class Command { Strike, Quote, Bullet, CodeBlock, Bold, Italic, InlineCode };

struct Shortcut {
    QChar character;
    Qt::KeyboardModifier needs; // besides Ctrl; NoModifier when none
    Command command;
};

constexpr std::array<Shortcut, 7> shortcuts{{
    {u'x', Qt::ShiftModifier, Command::Strike},
    {u'b', Qt::ShiftModifier, Command::Quote},
    {u'8', Qt::ShiftModifier, Command::Bullet},
    {u'c', Qt::AltModifier, Command::CodeBlock},
    {u'b', Qt::NoModifier, Command::Bold},
    {u'i', Qt::NoModifier, Command::Italic},
    {u'e', Qt::NoModifier, Command::InlineCode},
}};

// The character the key produces with Shift alone, lowercased. Qt's key code
// already is that character for printable keys, whatever Ctrl or Alt add.
QChar keyCharacter(const QKeyEvent *event)
{
    const int key = event->key();
    if (key < 0x20 || key > 0xffff || key >= Qt::Key_Escape)
        return {};
    return QChar(char16_t(key)).toLower();
}

void run(ComposerController *controller, Command command)
{
    switch (command) {
    case Command::Strike:
        controller->toggleStrikethrough();
        break;
    case Command::Quote:
        controller->toggleQuote();
        break;
    case Command::Bullet:
        controller->toggleBullet();
        break;
    case Command::CodeBlock:
        controller->toggleCodeBlock();
        break;
    case Command::Bold:
        controller->applyFontTrait(ComposerController::Trait::Bold);
        break;
    case Command::Italic:
        controller->applyFontTrait(ComposerController::Trait::Italic);
        break;
    case Command::InlineCode:
        controller->toggleInlineCode();
        break;
    }
}

} // namespace

ComposerTextView::ComposerTextView(QWidget *parent) : QTextEdit(parent)
{
    // Ordinary paste brings the clipboard's text only: foreign markup would
    // carry fonts, colours and resource references the composer never writes.
    setAcceptRichText(false);
}

void ComposerTextView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (event->key() == Qt::Key_Return) {
        event->accept();
        if (mods.testFlag(Qt::ShiftModifier)) {
            // A real paragraph break (Qt's own Shift+Return would put a line
            // separator inside the paragraph), inserted as typing is.
            QTextCursor cursor = textCursor();
            cursor.insertBlock();
            setTextCursor(cursor);
            ensureCursorVisible();
            return;
        }
        if (!controller)
            return;
        if (controller->tryToggleCodeFence())
            return;
        if (controller->onSend)
            controller->onSend();
        return;
    }
    if (controller && (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))) {
        controller->replayHistory([&] { QTextEdit::keyPressEvent(event); });
        return;
    }
    if (mods.testFlag(Qt::ControlModifier) && runShortcut(event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool ComposerTextView::runShortcut(QKeyEvent *event)
{
    const QChar character = keyCharacter(event);
    if (character.isNull())
        return false;
    for (const Shortcut &shortcut : shortcuts) {
        if (shortcut.character != character)
            continue;
        if (shortcut.needs != Qt::NoModifier && !event->modifiers().testFlag(shortcut.needs))
            continue;
        if (controller)
            run(controller, shortcut.command);
        return true;
    }
    return false;
}

QByteArray ComposerTextView::pastedImagePng(const QMimeData *source)
{
    if (!source)
        return {};
    QImage image;
    if (source->hasFormat(QStringLiteral("image/png")))
        image = QImage::fromData(source->data(QStringLiteral("image/png")), "PNG");
    else if (source->hasFormat(QStringLiteral("image/tiff")))
        image = QImage::fromData(source->data(QStringLiteral("image/tiff")), "TIFF");
    else if (source->hasImage())
        image = qvariant_cast<QImage>(source->imageData());
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG"))
        return {};
    return png;
}

void ComposerTextView::insertFromMimeData(const QMimeData *source)
{
    // Qt 6.4 reads the first format without checking there is one: an empty
    // clipboard would crash the paste.
    if (!source || source->formats().isEmpty())
        return;
    const QByteArray png = pastedImagePng(source);
    if (!png.isEmpty()) {
        if (controller && controller->onPasteImage)
            controller->onPasteImage(png, QStringLiteral("pasted.png"),
                                     QStringLiteral("image/png"));
        return;
    }
    QTextEdit::insertFromMimeData(source);
}

void ComposerTextView::insertEmoji(const QString &emoji)
{
    // Drawn from a colour emoji font; typing then goes on as before.
    const QTextCharFormat typing = currentCharFormat();
    QTextCharFormat format = typing;
    if (!TextFonts::isCodeFormat(typing)) {
        const QStringList families = TextFonts::fontOf(typing).families();
        format.setFontFamilies(TextFonts::emojiFamilies() + families);
    }
    QTextCursor cursor = textCursor();
    cursor.insertText(emoji, format);
    setTextCursor(cursor);
    setCurrentCharFormat(typing);
    setFocus(Qt::OtherFocusReason);
}
