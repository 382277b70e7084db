/*
 * Gives the painted message list an accessibility tree through a factory installed once, which
 * answers for MessageListView widgets with a MessageListAccessible. That interface registers two
 * ListTextAccessible lines (band and announcer) when it is built, and makes MessageItemAccessible
 * items only when a row is first asked for, keeping their registry ids by message id. Items find
 * their row again from a cached hint, falling back to a search by id. The view calls the
 * row-change methods, which send events for rows and delete the interfaces of messages that leave.
 * The destructor and aboutToReset delete every registered item.
 */
#include "ui/chat/MessageListAccessible.h"

#include "ui/chat/MessageListView.h"

#include <QScrollBar>
#include <QToolButton>
#include <QWindow>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// One loaded message: its reading, where it is, and what can be done on it.
class MessageItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The row is only a starting hint; the message id is what the item stands for.
    MessageItemAccessible(MessageListView *view, QString messageId, int row)
        : m_view(view), m_id(std::move(messageId)), m_hint(row)
    {
    }

    const QString &messageId() const { return m_id; }

    // The row showing the message now, or -1 once it is gone.
    int row() const
    {
        if (!m_view)
            return -1;
        // Checks the cached row first and searches by id only when that row now shows another
        // message, for example after rows were inserted above it. The row found, or -1, becomes
        // the next hint.
        const MessageRow *at = m_view->rowObject(m_hint);
        if (at && at->content().id == m_id)
            return m_hint;
        m_hint = m_view->rowOfId(m_id);
        return m_hint;
    }

    bool isValid() const override { return row() >= 0; }
    // No QObject stands behind an item, so indexOfChild recognises items by their type rather than
    // by an object.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (r < 0 || t != QAccessible::Name)
            return QString();
        return m_view->rowObject(r)->accessibleText();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const int r = row();
        if (r < 0)
            return QRect();
        // Row geometry is in viewport coordinates, while accessibility clients expect screen
        // coordinates.
        const QRect local = m_view->rowGeometry(r);
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const int r = row();
        if (r < 0) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        // An item is selected when it is the current row, and focused only while the list widget
        // itself also holds keyboard focus.
        s.selected = r == m_view->currentRow();
        s.focused = s.selected && m_view->hasFocus();
        s.invisible = !m_view->isVisible();
        // Offscreen when the row's rectangle misses the viewport, that is, when the row is
        // scrolled out of view.
        s.offscreen = !m_view->viewport()->rect().intersects(m_view->rowGeometry(r));
        s.hasPopup = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered; any other interface type gives nullptr.
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }

    QStringList actionNames() const override { return {setFocusAction(), showMenuAction()}; }
    void doAction(const QString &name) override
    {
        const int r = row();
        if (r < 0)
            return;
        // Focus goes to the list first, because an item only counts as focused while the list has
        // focus (see state()).
        if (name == setFocusAction()) {
            m_view->setFocus(Qt::OtherFocusReason);
            m_view->setCurrentRow(r);
        } else if (name == showMenuAction()) {
            // The row is made current before the menu opens, so the menu belongs to it and the
            // item reads as selected.
            m_view->setCurrentRow(r);
            m_view->openRowMenu(r);
        }
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        // The same key combination the list itself handles to open the current row's menu.
        if (name == showMenuAction())
            return {u"Shift+F10"_s};
        return {};
    }

private:
    QPointer<MessageListView> m_view;
    QString m_id;
    // Mutable because row() refreshes the hint from const accessors.
    mutable int m_hint;
};

// A line of the list that is not a message: the band above the first row,
// or the announcer that reads new messages out.
class ListTextAccessible : public QAccessibleInterface {
public:
    // One class serves both lines. StaticText is the band above the rows; any other role
    // (Notification here) is the announcer, whose text is set by setAnnouncement.
    ListTextAccessible(MessageListView *view, QAccessible::Role role) : m_view(view), m_role(role)
    {
    }

    void setAnnouncement(const QString &text) { m_announcement = text; }

    bool isValid() const override { return !m_view.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!m_view || t != QAccessible::Name)
            return QString();
        return m_role == QAccessible::StaticText ? m_view->topBand() : m_announcement;
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!m_view)
            return QRect();
        const QRect local =
            m_role == QAccessible::StaticText ? m_view->bandGeometry() : m_view->viewport()->rect();
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return m_role; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_view) {
            s.invalid = true;
            return s;
        }
        s.readOnly = true;
        // Hidden whenever it has no text, for example an empty band or an announcer that has not
        // spoken yet.
        s.invisible = !m_view->isVisible() || text(QAccessible::Name).isEmpty();
        if (m_role == QAccessible::StaticText)
            s.offscreen = !m_view->viewport()->rect().intersects(m_view->bandGeometry());
        return s;
    }

private:
    QPointer<MessageListView> m_view;
    QAccessible::Role m_role;
    QString m_announcement;
};

// Qt calls installed factories when an object needs an interface. Returning nullptr for anything
// but a MessageListView widget leaves that object to other factories or Qt's defaults.
QAccessibleInterface *messageListFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("MessageListView") && object && object->isWidgetType())
        return new MessageListAccessible(static_cast<MessageListView *>(object));
    return nullptr;
}

} // namespace

MessageListAccessible::MessageListAccessible(MessageListView *view)
    : QAccessibleWidget(view, QAccessible::List)
{
    // Both lines are registered here and referred to by id from then on. The registry keeps them
    // until the destructor deletes them.
    m_band = QAccessible::registerAccessibleInterface(
        new ListTextAccessible(view, QAccessible::StaticText));
    m_announcer = QAccessible::registerAccessibleInterface(
        new ListTextAccessible(view, QAccessible::Notification));
}

MessageListAccessible::~MessageListAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
    QAccessible::deleteAccessibleInterface(m_band);
    QAccessible::deleteAccessibleInterface(m_announcer);
}

void MessageListAccessible::install()
{
    // A function-local static runs the lambda once, so repeated calls install the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(messageListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

MessageListAccessible *MessageListAccessible::active(MessageListView *view)
{
    if (!QAccessible::isActive())
        return nullptr;
    // queryAccessibleInterface goes through the installed factory; dynamic_cast gives nullptr if
    // some other interface answered for the view.
    return dynamic_cast<MessageListAccessible *>(QAccessible::queryAccessibleInterface(view));
}

MessageListView *MessageListAccessible::view() const
{
    return static_cast<MessageListView *>(widget());
}

int MessageListAccessible::bandCount() const
{
    // The band counts as a child only while it has text, and it then shifts every row's child
    // index by one.
    return view()->topBand().isEmpty() ? 0 : 1;
}

QAccessibleInterface *MessageListAccessible::band() const
{
    return QAccessible::accessibleInterface(m_band);
}

QAccessibleInterface *MessageListAccessible::announcer() const
{
    return QAccessible::accessibleInterface(m_announcer);
}

QAccessibleInterface *MessageListAccessible::item(int row) const
{
    const MessageRow *at = view()->rowObject(row);
    if (!at)
        return nullptr;
    const QString &id = at->content().id;
    // Looks the item up by the row's message id, so a message keeps the same item while its row
    // number changes. Otherwise a new item is registered and its id remembered, which is why
    // m_items is mutable.
    const auto found = m_items.constFind(id);
    if (found != m_items.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto *made = new MessageItemAccessible(view(), id, row);
    m_items.insert(id, QAccessible::registerAccessibleInterface(made));
    return made;
}

// band?, rows, announcer, jump button
int MessageListAccessible::childCount() const
{
    // Example: with band text and 10 rows there are 13 children. The band is 0, rows are 1 to 10,
    // the announcer is 11 and the jump button is 12.
    return bandCount() + view()->rowCount() + 2;
}

QAccessibleInterface *MessageListAccessible::child(int index) const
{
    if (index < 0)
        return nullptr;
    const int bands = bandCount();
    if (index < bands)
        return band();
    // From here on, index counts rows; with a band present, child 1 is row 0.
    index -= bands;
    const int rows = view()->rowCount();
    if (index < rows)
        return item(index);
    if (index == rows)
        return announcer();
    if (index == rows + 1)
        return QAccessible::queryAccessibleInterface(view()->jumpButton());
    return nullptr;
}

int MessageListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    const int bands = bandCount();
    const int rows = view()->rowCount();
    // The band is matched even while hidden, but it has an index only while it counts as a child.
    if (child == band())
        return bands ? 0 : -1;
    if (child == announcer())
        return bands + rows;
    // The jump button is a real widget, so it is matched by its object.
    if (child->object() && child->object() == view()->jumpButton())
        return bands + rows + 1;
    // Items are matched by type and asked for their current row, so an item whose message has left
    // the list gives -1.
    if (const auto *it = dynamic_cast<const MessageItemAccessible *>(child)) {
        const int row = it->row();
        return row < 0 ? -1 : bands + row;
    }
    return -1;
}

QAccessibleInterface *MessageListAccessible::childAt(int x, int y) const
{
    const QPoint global(x, y);
    // The visible jump button is tested before the rows, so a point inside it never reaches the
    // row lookup. Each widget maps the global point itself.
    if (view()->jumpButton()->isVisible() &&
        view()->jumpButton()->rect().contains(view()->jumpButton()->mapFromGlobal(global)))
        return QAccessible::queryAccessibleInterface(view()->jumpButton());
    const QPoint local = view()->viewport()->mapFromGlobal(global);
    if (!view()->viewport()->rect().contains(local))
        return nullptr;
    if (bandCount() && view()->bandGeometry().contains(local))
        return band();
    // Only the vertical position picks the row; a point between rows gives nullptr.
    const int row = view()->rowAt(local.y());
    return row >= 0 ? item(row) : nullptr;
}

QAccessibleInterface *MessageListAccessible::focusChild() const
{
    // The current row answers as the focus only while the list holds keyboard focus; otherwise the
    // widget's default applies.
    if (view()->hasFocus() && view()->currentRow() >= 0)
        return item(view()->currentRow());
    return QAccessibleWidget::focusChild();
}

void MessageListAccessible::send(QAccessibleInterface *iface, QAccessible::Event type) const
{
    if (!iface)
        return;
    QAccessibleEvent event(iface, type);
    QAccessible::updateAccessibility(&event);
}

void MessageListAccessible::forget(const QString &messageId)
{
    const auto found = m_items.find(messageId);
    if (found == m_items.end())
        return;
    // Deleting the registered interface invalidates any pointer handed out for this message. The
    // next item() call for that id makes a fresh item.
    QAccessible::deleteAccessibleInterface(*found);
    m_items.erase(found);
}

void MessageListAccessible::rowsInserted(int first, int last)
{
    // item() makes the interfaces now, so each new row gets an object that is announced as
    // created.
    for (int row = first; row <= last; ++row)
        send(item(row), QAccessible::ObjectCreated);
}

void MessageListAccessible::rowsAboutToBeRemoved(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const MessageRow *at = view()->rowObject(row);
        if (!at)
            continue;
        // Announced and dropped while the row still exists, since item(row) and the message id
        // both need rowObject(row).
        send(item(row), QAccessible::ObjectDestroyed);
        forget(at->content().id);
    }
}

void MessageListAccessible::rowAboutToBeReplaced(int row, const QString &newId)
{
    const MessageRow *at = view()->rowObject(row);
    // Nothing to do when the row is missing or keeps its id, as in an update in place.
    if (!at || at->content().id == newId)
        return;
    // An echo taking the server's id becomes another message.
    if (m_items.contains(at->content().id)) {
        send(item(row), QAccessible::ObjectDestroyed);
        forget(at->content().id);
    }
}

void MessageListAccessible::rowReplaced(int row, const QString &oldId)
{
    const MessageRow *at = view()->rowObject(row);
    if (!at)
        return;
    // A new id gets a created event, and its item is made now. The same id only changes its name,
    // and only if an item was ever asked for.
    if (at->content().id != oldId)
        send(item(row), QAccessible::ObjectCreated);
    else if (m_items.contains(oldId))
        send(item(row), QAccessible::NameChanged);
}

void MessageListAccessible::aboutToReset()
{
    // Every item goes before the model resets, since the rows and their ids may all change; the
    // band and announcer stay.
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
    m_items.clear();
}

void MessageListAccessible::reset()
{
    // A single reorder event tells clients to read the children again.
    send(this, QAccessible::ObjectReorder);
}

void MessageListAccessible::bandChanged(bool had, bool has)
{
    // The band's visibility follows whether it has text: text to text is a name change, and
    // appearing or vanishing is creation or destruction.
    if (had && has)
        send(band(), QAccessible::NameChanged);
    else if (has)
        send(band(), QAccessible::ObjectCreated);
    else if (had)
        send(band(), QAccessible::ObjectDestroyed);
}

void MessageListAccessible::currentRowChanged()
{
    if (view()->hasFocus() && view()->currentRow() >= 0)
        send(item(view()->currentRow()), QAccessible::Focus);
}

void MessageListAccessible::announce(int row)
{
    const MessageRow *at = view()->rowObject(row);
    // The constructor registered the announcer as a ListTextAccessible, which is what makes the
    // static cast valid.
    auto *notice = static_cast<ListTextAccessible *>(announcer());
    if (!at || !notice)
        return;
    notice->setAnnouncement(at->accessibleText());
    // NameChanged carries the new text. ObjectShow follows because the announcer counts as
    // invisible while it had no text.
    send(notice, QAccessible::NameChanged);
    send(notice, QAccessible::ObjectShow);
}
