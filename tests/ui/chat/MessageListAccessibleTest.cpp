/*
 * Drives a MessageListView over a fixture state and checks what Qt's accessibility layer reports
 * for it: a List named Messages, a StaticText child for the top band, one ListItem per message
 * whose name joins author, time, edit mark, plain body, attachment, reactions and replies, and a
 * parent/child tree that stays consistent. The Listening guard installs record as Qt's update
 * handler and turns the platform bridge on. While it is active, every event raised as messages
 * arrive, change or go is pushed into the shared seen() vector, and sawEvent searches that vector.
 * Tests clear seen() before each step, so a match can only come from that step.
 */
#include "state/StateFixture.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"

#include <QAccessible>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The painted message list as a screen reader reads it: one list item per
// row with the row's whole text, events as rows come, go and take the focus,
// and every action of a row within reach of the keyboard.

namespace {

// One recorded event. Role and name are read when the event arrives, so an ObjectDestroyed entry
// still carries the name of the row that is going away; the deletion check below depends on this.
struct Seen {
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
};

// A function-local static shared by record, sawEvent and the tests. It lives longer than any
// single test, so Listening's destructor empties it to keep one test's events out of the next.
std::vector<Seen> &seen()
{
    static std::vector<Seen> events;
    return events;
}

// Called by Qt for every accessibility event while it is installed. A null or invalid interface is
// stored as NoRole with an empty name instead of being queried.
void record(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    const bool valid = iface && iface->isValid();
    seen().push_back({event->type(), valid ? iface->role() : QAccessible::NoRole,
                      valid ? iface->text(QAccessible::Name) : QString()});
}

// Qt tells assistive technology about changes only while a platform bridge
// says someone listens; the test listens in its place, as Qt's own tests do.
class Listening {
public:
    // The previous handler is saved in the initializer so the destructor can restore it. The
    // handler is installed before the body turns the bridge on.
    Listening() : m_previous(QAccessible::installUpdateHandler(record))
    {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    // Reverses the constructor: the bridge goes off first, then the old handler comes back, then
    // the recorded events are dropped.
    ~Listening()
    {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(m_previous);
        seen().clear();
    }

private:
    QAccessible::UpdateHandler m_previous;
};

// An empty part matches every name, because every string contains the empty string. A test can
// therefore ask whether any event of a given type and role happened at all.
bool sawEvent(QAccessible::Event type, QAccessible::Role role, const QString &part)
{
    return std::any_of(seen().begin(), seen().end(), [&](const Seen &s) {
        return s.type == type && s.role == role && s.name.contains(part);
    });
}

// A server-shaped payload for handle(). The author's id is also its username, the channel is c1,
// and the message has no replies or reactions.
QJsonObject messageJson(const QString &id, const QString &author, const QString &content)
{
    return QJsonObject{{u"id"_s, id},
                       {u"channel_id"_s, u"c1"_s},
                       {u"author"_s, QJsonObject{{u"id"_s, author}, {u"username"_s, author}}},
                       {u"content"_s, content},
                       {u"created_at"_s, u"2026-01-01T10:00:00Z"_s},
                       {u"reply_count"_s, 0},
                       {u"reactions"_s, QJsonArray()}};
}

// A c1 message whose author's display name is its id, with the text wrapped in one paragraph. Row
// names built from it therefore begin with that id.
Message plain(const QString &id, const QString &authorId, const QString &text)
{
    return StateFixture::message(id, u"c1"_s, StateFixture::author(authorId, authorId),
                                 u"<p>"_s + text + u"</p>"_s, u"2026-01-01T10:00:00Z"_s);
}

class AccessibleMessages : public ::testing::Test {
protected:
    // Called once per test. It seeds the state, builds the view with its model parented to window,
    // then shows the window and waits until it is exposed. Row rects and childAt are only
    // meaningful on a view that has been laid out.
    void open(QList<Message> messages, const QString &band = QString())
    {
        const Channel general = StateFixture::channel(u"c1"_s, u"general"_s);
        f.state->setContentsForTesting({general}, general, std::move(messages));
        list = new MessageListView(
            *f.state, new MessageListModel(*f.state, MessageListModel::Source::Channel, &window),
            &window);
        list->setTopBand(band);
        list->resize(700, 400);
        window.resize(700, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        accessible = QAccessible::queryAccessibleInterface(list);
        ASSERT_TRUE(accessible);
    }

    // Keeps only ListItem children, so the band's StaticText child is left out and index i here is
    // message row i.
    QList<QAccessibleInterface *> items() const
    {
        QList<QAccessibleInterface *> found;
        for (int i = 0; i < accessible->childCount(); ++i)
            if (QAccessibleInterface *child = accessible->child(i);
                child && child->role() == QAccessible::ListItem)
                found.append(child);
        return found;
    }

    StateFixture f;
    QWidget window;
    MessageListView *list = nullptr;
    QAccessibleInterface *accessible = nullptr;
};

// The rich message covers every part of a row's name. The display name's markup stays literal,
// while the body's tags are stripped and its entities are decoded. The attachment's file name
// appears, each reaction is read as emoji and count, and the reply count is included.
TEST_F(AccessibleMessages, EachRowIsAListItemReadInFull)
{
    Message rich = StateFixture::message(
        u"m1"_s, u"c1"_s, StateFixture::author(u"u2"_s, u"bob"_s, u"Bob <b>B</b>"_s),
        u"<p>hello <b>world</b> &lt;img src=x&gt;</p>"_s, u"2026-01-01T10:00:00Z"_s);
    rich.editedAt = u"2026-01-01T10:05:00Z"_s;
    rich.attachment = Attachment{u"/files/a/report.pdf"_s, u"report.pdf"_s, u"application/pdf"_s};
    rich.reactions = {Reaction{u"👍"_s, 2, false}, Reaction{u"🎉"_s, 1, true}};
    rich.replyCount = 3;
    // A non-empty band becomes child 0, ahead of both rows.
    open({rich, plain(u"m2"_s, u"u3"_s, u"second"_s)}, u"This is the start of #general"_s);

    EXPECT_EQ(accessible->role(), QAccessible::List);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Messages"_s);
    QAccessibleInterface *band = accessible->child(0);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->role(), QAccessible::StaticText);
    EXPECT_EQ(band->text(QAccessible::Name), u"This is the start of #general"_s);

    const QList<QAccessibleInterface *> rows = items();
    ASSERT_EQ(rows.size(), 2);
    const QString first = rows[0]->text(QAccessible::Name);
    for (const QString &part :
         {u"Bob <b>B</b>"_s, MessageRow::time(u"2026-01-01T10:00:00Z"_s), u"(edited)"_s,
          u"hello world <img src=x>"_s, u"report.pdf"_s, u"👍 2"_s, u"🎉 1"_s, u"3 replies"_s})
        EXPECT_TRUE(first.contains(part)) << part.toStdString() << " in " << first.toStdString();
    // plain() makes u3 the shown author, so the second row reads as author, then the rest, ending
    // with its text.
    EXPECT_TRUE(rows[1]->text(QAccessible::Name).startsWith(u"u3, "_s));
    EXPECT_TRUE(rows[1]->text(QAccessible::Name).endsWith(u"second"_s));

    // A tree that holds together: each child knows its parent and its place,
    // keeps its object, and sits where it is drawn.
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface *child = accessible->child(i);
        ASSERT_TRUE(child) << i;
        EXPECT_EQ(accessible->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), accessible);
        EXPECT_EQ(accessible->child(i), child) << "the same object when asked again";
    }
    // childAt must return the same interface pointer that items() returned for row 1, so the view
    // has to hand out one stable interface per row.
    const QRect second = rows[1]->rect();
    EXPECT_TRUE(accessible->rect().contains(second)) << "a visible row lies inside the list";
    EXPECT_FALSE(rows[1]->state().offscreen);
    EXPECT_EQ(accessible->childAt(second.center().x(), second.center().y()), rows[1]);
}

// Three stages in order: focus moving to a row, arrivals from someone else and from oneself, then
// an edit and a deletion.
TEST_F(AccessibleMessages, RowsComingGoingAndFocusedAreTold)
{
    Listening listening;
    open({plain(u"m1"_s, u"u2"_s, u"first"_s), plain(u"m2"_s, u"u2"_s, u"second"_s)});
    list->setFocus();
    // Focus is granted through the event loop, so the test waits for it before sending keys.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 2000));

    seen().clear();
    // The expected Focus event names the second message, so this Down key makes row 1 current.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(sawEvent(QAccessible::Focus, QAccessible::ListItem, u"second"_s));
    ASSERT_TRUE(accessible->focusChild());
    EXPECT_TRUE(accessible->focusChild()->text(QAccessible::Name).endsWith(u"second"_s));
    EXPECT_TRUE(accessible->focusChild()->state().focused);

    // Someone else's message is added and read out; one's own is only added.
    seen().clear();
    // Author u2 is not the fixture's own user, so the new row should be both created and announced
    // as a Notification carrying its text.
    f.state->handle(u"message.new"_s, messageJson(u"m3"_s, u"u2"_s, u"<p>hi there</p>"_s));
    EXPECT_TRUE(sawEvent(QAccessible::ObjectCreated, QAccessible::ListItem, u"hi there"_s));
    EXPECT_TRUE(sawEvent(QAccessible::ObjectShow, QAccessible::Notification, u"hi there"_s));
    seen().clear();
    f.state->handle(u"message.new"_s, messageJson(u"m4"_s, u"me"_s, u"<p>mine</p>"_s));
    EXPECT_TRUE(sawEvent(QAccessible::ObjectCreated, QAccessible::ListItem, u"mine"_s));
    // With an empty part this matches any Notification, so it asserts that no announcement was
    // made for one's own message.
    EXPECT_FALSE(sawEvent(QAccessible::ObjectShow, QAccessible::Notification, QString()));

    // An edit renames the row's object; a deletion removes it.
    ASSERT_EQ(items().size(), 4);
    // The pointer is kept so that, after the edit, the test can check the row reuses its interface
    // instead of getting a new one.
    QAccessibleInterface *firstRow = items().at(0);
    seen().clear();
    QJsonObject edited = messageJson(u"m1"_s, u"u2"_s, u"<p>first, better</p>"_s);
    edited.insert(u"edited_at"_s, u"2026-01-01T11:00:00Z"_s);
    f.state->handle(u"message.updated"_s, edited);
    EXPECT_TRUE(sawEvent(QAccessible::NameChanged, QAccessible::ListItem, u"first, better"_s));
    EXPECT_EQ(items().at(0), firstRow) << "the row keeps its object";
    seen().clear();
    f.state->handle(u"message.deleted"_s, StateFixture::json(R"({"message_id":"m2",
                                                                "channel_id":"c1"})"));
    // This succeeds only because record stored the row's name when the event arrived, before the
    // row was gone.
    EXPECT_TRUE(sawEvent(QAccessible::ObjectDestroyed, QAccessible::ListItem, u"second"_s));

    // After the edit and the deletion, three rows remain in message order: the edited first row,
    // then the other person's message, then one's own.
    QStringList names;
    for (QAccessibleInterface *row : items())
        names.append(row->text(QAccessible::Name));
    ASSERT_EQ(names.size(), 3);
    EXPECT_TRUE(names[0].contains(u"first, better"_s));
    EXPECT_TRUE(names[1].endsWith(u"hi there"_s));
    EXPECT_TRUE(names[2].endsWith(u"mine"_s));
}

// Polls for up to two seconds, because the menu may be shown through the event loop. It returns
// the last visible QMenu child of parent, or null when the time runs out. The wait's own result is
// ignored because callers assert on the pointer instead.
QMenu *openMenu(QWidget *parent)
{
    QMenu *shown = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QMenu *menu : parent->findChildren<QMenu *>())
                if (menu->isVisible())
                    shown = menu;
            return shown != nullptr;
        },
        2000);
    return shown;
}

// Matches exact text among the menu's direct actions only. Submenu items are not searched, and
// null means the action is absent.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// m1 belongs to the fixture's own user and m2 to someone else. editRequested is captured so the
// test can see which row the E key acts on.
TEST_F(AccessibleMessages, EveryActionOfTheCurrentRowIsOnTheKeyboard)
{
    open({plain(u"m1"_s, u"me"_s, u"mine"_s), plain(u"m2"_s, u"u2"_s, u"theirs"_s)});
    QStringList edits;
    QObject::connect(list, &MessageListView::editRequested,
                     [&](const Message &m) { edits.append(m.id); });
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 2000));

    // With no row chosen, Shift+F10 opens the newest message's menu.
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QMenu *menu = openMenu(list);
    ASSERT_TRUE(menu);
    // With no row current, the key makes the last row (index 1) current before showing its menu.
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(menu->accessibleName(), u"Message actions"_s);
    EXPECT_EQ(actionNamed(menu, u"Edit"_s), nullptr) << "not one's own message";
    menu->close();

    // Home moves to row 0, the user's own message, whose menu must offer Edit and Delete.
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    menu = openMenu(list);
    ASSERT_TRUE(menu);
    // The menu names each key that does the same from the list.
    const std::pair<const char16_t *, QKeySequence> keys[] = {
        {u"Reply in thread", QKeySequence(Qt::Key_T)},
        {u"Edit", QKeySequence(Qt::Key_E)},
        {u"Delete", QKeySequence(Qt::Key_Delete)}};
    for (const auto &[text, key] : keys) {
        QAction *action = actionNamed(menu, QString::fromUtf16(text));
        ASSERT_TRUE(action) << QString::fromUtf16(text).toStdString();
        EXPECT_EQ(action->shortcut(), key);
    }
    // The reaction submenu numbers its entries in order: the first is bound to 1 and the fifth to
    // 5.
    QMenu *reactions = actionNamed(menu, u"Add reaction"_s)->menu();
    ASSERT_TRUE(reactions);
    EXPECT_EQ(reactions->actions().at(0)->shortcut(), QKeySequence(Qt::Key_1));
    EXPECT_EQ(reactions->actions().at(4)->shortcut(), QKeySequence(Qt::Key_5));
    menu->close();

    QTest::keyClick(list, Qt::Key_E);
    EXPECT_EQ(edits, QStringList{u"m1"_s});

    // Delete asks for confirmation. The box is found under window and rejected, so the row
    // survives and stays current for the T key.
    QTest::keyClick(list, Qt::Key_Delete);
    QMessageBox *ask = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (ask = window.findChild<QMessageBox *>()) && ask->isVisible(); }, 2000));
    EXPECT_EQ(ask->text(), u"Delete this message?"_s);
    ask->reject();

    // T opens the thread of the current row, which the state then reports as threadParent.
    QTest::keyClick(list, Qt::Key_T);
    ASSERT_TRUE(f.state->threadParent().has_value());
    EXPECT_EQ(f.state->threadParent()->id, u"m1"_s);

    // Another person's message cannot be edited or deleted from the keys.
    QTest::keyClick(list, Qt::Key_Down);
    // After Down, row 1 (someone else's message) is current, so E must emit nothing and edits
    // keeps its single entry.
    QTest::keyClick(list, Qt::Key_E);
    EXPECT_EQ(edits, QStringList{u"m1"_s});
}

} // namespace
