/*
 * Offers a fixed list of emoji in a popup menu under a button and inserts the chosen one into the
 * composer's editor through ComposerTextView::insertEmoji.
 */
#include "text/EmojiMenu.h"

#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/TextFonts.h"

#include <QMenu>

namespace EmojiMenu {

const QStringList &emojis()
{
    static const QStringList list{
        QStringLiteral("\U0001F600"), QStringLiteral("\U0001F602"), QStringLiteral("\u2764\uFE0F"),
        QStringLiteral("\U0001F44D"), QStringLiteral("\U0001F389"), QStringLiteral("\U0001F525"),
        QStringLiteral("\U0001F440"), QStringLiteral("\U0001F64C"), QStringLiteral("\U0001F622"),
        QStringLiteral("\U0001F62E"), QStringLiteral("\U0001F4AF"), QStringLiteral("\U0001F680"),
    };
    return list;
}

} // namespace EmojiMenu

QMenu *ComposerController::showEmojiMenu(QWidget *button)
{
    if (!textView || !button)
        return nullptr;
    auto *menu = new QMenu(button);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(TextFonts::emojiFont(18));
    // Each action holds its own weak copy of the view, so a choice made after the view is gone
    // does nothing.
    const QPointer<ComposerTextView> target = textView;
    for (const QString &emoji : EmojiMenu::emojis()) {
        QAction *action = menu->addAction(emoji);
        connect(action, &QAction::triggered, menu, [target, emoji] {
            if (target)
                target->insertEmoji(emoji);
        });
    }
    // Opens at the button's bottom-left corner, mapped to screen coordinates; popup returns
    // without waiting for a choice.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    return menu;
}
