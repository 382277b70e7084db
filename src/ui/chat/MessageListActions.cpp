// The rows' actions: the context menu and the keys that act on the current row.

#include "ui/chat/MessageListView.h"

#include "state/AppState.h"
#include "text/LinkSafety.h"
#include "ui/ConfirmDelete.h"
#include "ui/chat/AttachmentDownloads.h"
#include "ui/chat/MessageListModel.h"
#include "ui/sidebar/SidebarMenu.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace {

const QStringList &reactionChoices()
{
    // The order matters: index i is reached by number key i+1 and shown that way in the menu.
    static const QStringList emoji = {u"👍"_s, u"❤️"_s, u"😂"_s, u"🎉"_s, u"👀"_s};
    return emoji;
}

// Keys that act on the current row; the menu shows them beside its items.
const QKeySequence kThreadKey(Qt::Key_T);
const QKeySequence kEditKey(Qt::Key_E);
const QKeySequence kDeleteKey(Qt::Key_Delete);
const QKeySequence kRetryKey(Qt::Key_R);
const QKeySequence kMenuKey(Qt::SHIFT | Qt::Key_F10);

// The reaction choices are 1 to 5.
int reactionKeyIndex(const QKeyEvent *event)
{
    // Only plain or keypad digits count; a digit held with Ctrl or Shift is not a reaction.
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier)
        return -1;
    // Key_1 to Key_9 have consecutive codes, so key 3 gives index 2; a key outside the choices
    // gives -1.
    const int index = event->key() - Qt::Key_1;
    return index >= 0 && index < reactionChoices().size() ? index : -1;
}

// Shown in the menu (and read as the item's shortcut); the list itself
// handles the key.
void showKey(QAction *action, const QKeySequence &key)
{
    action->setShortcut(key);
    // The shortcut mostly serves as a label beside the item, and its context is narrowed to the
    // action's own widget.
    action->setShortcutContext(Qt::WidgetShortcut);
    action->setShortcutVisibleInContextMenu(true);
}

} // namespace

void MessageListView::addAttachmentActions(QMenu *menu, int row)
{
    const RowContent &content = m_rows[size_t(row)]->content();
    const std::optional<QUrl> url =
        content.attachment ? m_env.fileURL(content.attachment->url) : std::nullopt;
    // Pending rows, and rows whose attachment gets no URL from the environment, get no attachment
    // items.
    if (!url || content.isPending())
        return;
    // Address and name are copied into the lambdas, so they do not read the row again when an item
    // is chosen later.
    const QUrl address = *url;
    const QString name = content.attachment->filename;
    menu->addAction(tr("Open Attachment"), this,
                    [this, address, name] { m_downloads->open(address, name); });
    menu->addAction(tr("Save Attachment As…"), this,
                    [this, address, name] { m_downloads->saveAs(address, name); });
}

QMenu *MessageListView::menuForRow(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    if (!m_offersMenu) {
        // Rows without the message menu still offer their file, and a
        // message that was not sent offers to send it again.
        auto *menu = new QMenu(this);
        menu->setAccessibleName(tr("Attachment actions"));
        const QString id = m_rows[size_t(row)]->content().id;
        if (m_state.isUnsent(id)) {
            // An unsent message renames the menu from the attachment default.
            menu->setAccessibleName(tr("Message actions"));
            menu->addAction(tr("Retry"), this, [this, id] { m_state.retryMessage(id); });
            menu->addAction(tr("Discard"), this, [this, id] { m_state.discardMessage(id); });
        }
        addAttachmentActions(menu, row);
        // An empty menu is deleted and nullptr is returned, so callers show nothing.
        if (menu->isEmpty()) {
            delete menu;
            return nullptr;
        }
        return menu;
    }
    // A row with no message behind it gets no menu.
    const std::optional<Message> message = m_model->messageAt(row);
    if (!message)
        return nullptr;
    // The sidebar's menu draws destructive actions in red.
    auto *menu = new SidebarMenu(this);
    menu->setAccessibleName(tr("Message actions"));
    const QString id = message->id;
    // Ids starting with "pending-" are local copies; one no longer marked unsent gets no menu at
    // all.
    if (id.startsWith(QLatin1String("pending-"))) {
        // Not on the server yet: only what can be done with an unsent copy.
        if (!m_state.isUnsent(id)) {
            delete menu;
            return nullptr;
        }
        showKey(menu->addAction(tr("Retry"), this, [this, id] { m_state.retryMessage(id); }),
                kRetryKey);
        showKey(menu->addAction(tr("Discard"), this, [this, id] { m_state.discardMessage(id); }),
                kDeleteKey);
        return menu;
    }
    // Copied so that each lambda keeps the message even if the row changes before an item is
    // chosen.
    const Message m = *message;
    showKey(menu->addAction(tr("Reply in thread"), this, [this, m] { m_state.openThread(m); }),
            kThreadKey);
    QMenu *reactions = menu->addMenu(tr("Add reaction"));
    reactions->setAccessibleName(tr("Add reaction"));
    const QStringList &choices = reactionChoices();
    for (int i = 0; i < choices.size(); ++i) {
        const QString emoji = choices.at(i);
        showKey(reactions->addAction(emoji, this,
                                     [this, m, emoji] { m_state.toggleReaction(m, emoji); }),
                QKeySequence(Qt::Key_1 + i));
    }
    const auto session = m_state.session();
    // Edit and Delete appear only for the signed-in user's own messages; without a session there
    // are neither.
    if (session && session->userId == m.author.id) {
        showKey(menu->addAction(tr("Edit"), this, [this, m] { emit editRequested(m); }), kEditKey);
        QAction *remove = menu->addAction(tr("Delete"), this, [this, m] { askToDelete(m); });
        showKey(remove, kDeleteKey);
        SidebarMenu::markDestructive(remove);
    }
    if (m.attachment) {
        menu->addSeparator();
        addAttachmentActions(menu, row);
    }
    return menu;
}

void MessageListView::askToDelete(const Message &message)
{
    // The state is captured by pointer and the message by value, so the confirmation callback owns
    // its copy.
    ConfirmDelete::ask(this, ConfirmDelete::message(), &m_state,
                       [state = &m_state, message] { state->deleteMessage(message); });
}

void MessageListView::openRowMenu(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const QRect shown = rowRect(row).intersected(viewport()->rect());
    // A row scrolled fully out of view gets its menu near the viewport's top-left corner. A
    // visible row gets it 60 px in and 20 px below messageTop(row).
    const QPoint at = shown.isEmpty() ? QPoint(60, 20) : QPoint(60, messageTop(row) + 20);
    showMenu(row, viewport()->mapToGlobal(at));
}

void MessageListView::showMenu(int row, const QPoint &globalPos, const QUrl &link)
{
    QMenu *menu = menuForRow(row);
    // A link under the pointer adds link actions, creating a menu even for a row that has none.
    if (!link.isEmpty()) {
        if (!menu)
            menu = new QMenu(this);
        LinkSafety::addLinkActions(menu, link);
    }
    if (hasSelection()) {
        if (!menu)
            menu = new QMenu(this);
        auto *copySelected = new QAction(tr("Copy"), menu);
        copySelected->setObjectName(u"copySelection"_s);
        showKey(copySelected, QKeySequence::Copy);
        connect(copySelected, &QAction::triggered, this, &MessageListView::copy);
        // Copy goes before the first existing action with a separator between them, or stands
        // alone in an otherwise empty menu.
        QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().constFirst();
        menu->insertAction(first, copySelected);
        if (first)
            menu->insertSeparator(first);
    }
    if (!menu)
        return;
    // The menu deletes itself when closed, since popup returns at once and nothing else keeps it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void MessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu opened from the keyboard acts on the current row, not on the pointer position.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The menu key with no row chosen yet acts on the newest message.
        if (m_current < 0 && !m_rows.empty())
            setCurrentRow(int(m_rows.size()) - 1);
        openRowMenu(m_current);
        return;
    }
    // A right-click makes the row under the pointer current. A miss gives row -1, which can still
    // show Copy for a selection.
    const auto [row, hit] = hitAt(viewport()->mapFromGlobal(event->globalPos()));
    if (row >= 0)
        setCurrentRow(row);
    showMenu(row, event->globalPos(), hit.target == MessageRow::Target::Link ? hit.url : QUrl());
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    const int count = int(m_rows.size());
    switch (event->key()) {
    case Qt::Key_Up:
        // With nothing current, Up or Down starts at the newest (last) row. Up stops at row 0 and
        // Down at the last row.
        if (count > 0)
            setCurrentRow(m_current < 0 ? count - 1 : std::max(0, m_current - 1));
        return;
    case Qt::Key_Down:
        if (count > 0)
            setCurrentRow(m_current < 0 ? count - 1 : std::min(count - 1, m_current + 1));
        return;
    case Qt::Key_Home:
        if (count > 0)
            setCurrentRow(0);
        return;
    case Qt::Key_End:
        if (count > 0)
            setCurrentRow(count - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_current >= 0) {
            const auto message = m_model->messageAt(m_current);
            // Enter opens a thread only for a message that has replies, and only when the message
            // menu is offered.
            if (message && message->replyCount > 0 && m_offersMenu)
                m_state.openThread(*message);
        }
        return;
    default:
        break;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->key() == Qt::Key_Escape && hasSelection()) {
        clearSelection();
        return;
    }
    // Row keys are tried after navigation, Copy, Select All and Escape; anything still unhandled
    // goes to the scroll area.
    if (actOnCurrentRow(event))
        return;
    QAbstractScrollArea::keyPressEvent(event);
}

bool MessageListView::actOnCurrentRow(const QKeyEvent *event)
{
    // Built from the full key combination, so modifiers must match exactly; Shift+F10 is not F10.
    const QKeySequence key(event->keyCombination());
    if (key == kMenuKey) {
        if (m_current < 0 && !m_rows.empty())
            setCurrentRow(int(m_rows.size()) - 1);
        openRowMenu(m_current);
        return true;
    }
    // Apart from the menu key, every row key needs a current row and the message menu.
    if (m_current < 0 || !m_offersMenu)
        return false;
    const std::optional<Message> message = m_model->messageAt(m_current);
    if (!message)
        return false;
    const Message m = *message;
    if (m.id.startsWith(QLatin1String("pending-"))) {
        // An unsent copy can be sent again or dropped, nothing else.
        if (!m_state.isUnsent(m.id))
            return false;
        if (key == kRetryKey)
            m_state.retryMessage(m.id);
        else if (key == kDeleteKey)
            m_state.discardMessage(m.id);
        else
            return false;
        return true;
    }
    const auto session = m_state.session();
    const bool own = session && session->userId == m.author.id;
    // Reactions are checked before the letter keys; reactionKeyIndex accepts only unmodified or
    // keypad digits.
    if (const int reaction = reactionKeyIndex(event); reaction >= 0) {
        m_state.toggleReaction(m, reactionChoices().at(reaction));
        return true;
    }
    if (key == kThreadKey) {
        m_state.openThread(m);
        return true;
    }
    if (own && key == kEditKey) {
        emit editRequested(m);
        return true;
    }
    if (own && key == kDeleteKey) {
        askToDelete(m);
        return true;
    }
    // Returning false lets keyPressEvent pass the key on to the scroll area.
    return false;
}
