/*
 * Tests text selection across painted message rows, made with mouse and keyboard, and copying it
 * as plain text and HTML. The fixture builds a channel from the given bodies, shows a 700 by 500
 * view scrolled to the top, and derives points from each row's body rect: lineStart sits just left
 * of a line and lineEnd near the body's right edge. Both assume each paragraph is one line of
 * equal height. drag presses, moves through the midpoint and releases; highlighted counts body
 * pixels painted in either highlight colour. Tests cover both drag directions, shift, double and
 * triple clicks, clicks that still act, scrolling away, auto-scroll, select-all, Escape and row
 * removal.
 */
#include "state/StateFixture.h"
#include "ui/MainMenu.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Selecting the text of the painted rows with the mouse and copying it.

namespace {

// Captures https opens the same way the link tests do, so a click on a link is recorded and opens
// nothing outside the test.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder() { QDesktopServices::setUrlHandler(u"https"_s, this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(u"https"_s); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Both flavours of the clipboard. html stays empty when the data carries no HTML.
struct Copied {
    QString text;
    QString html;
};

class MessageListSelection : public ::testing::Test {
protected:
    // Each message gets id mi, author bob and channel c1, so row i holds body i.
    static QList<Message> messages(const QStringList &bodies)
    {
        QList<Message> made;
        for (int i = 0; i < bodies.size(); ++i)
            made.append(StateFixture::message(u"m%1"_s.arg(i), u"c1"_s,
                                              StateFixture::author(u"u2"_s, u"bob"_s), bodies.at(i),
                                              u"2026-01-01T10:00:00Z"_s));
        return made;
    }

    void open(const QStringList &bodies) { open(messages(bodies)); }
    void open(const QList<Message> &messages)
    {
        f.state->setContentsForTesting({general}, general, messages);
        list = new MessageListView(
            *f.state, new MessageListModel(*f.state, MessageListModel::Source::Channel, &window),
            &window);
        list->resize(700, 500);
        window.resize(700, 500);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Starts at the top so the first rows are in view for the point helpers, then waits
        // briefly before any points are taken.
        list->scrollToRow(0);
        QTest::qWait(20);
    }

    QRect body(int row) { return list->targetRect(row, MessageRow::Target::Link); }
    // Left of a line of a body (its start) and far right of it (its end); a
    // body of `lines` single-line paragraphs.
    QPoint lineStart(int row, int line, int lines = 2)
    {
        const QRect b = body(row);
        return {b.left() - 4, b.top() + b.height() * (2 * line + 1) / (2 * lines)};
    }
    QPoint lineEnd(int row, int line, int lines = 2)
    {
        // Two pixels inside the body's right edge, past the end of a short line, so a selection
        // reaches the line's end.
        return {body(row).right() - 2, lineStart(row, line, lines).y()};
    }

    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *viewport = list->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, modifiers, from);
        // Two moves between press and release give the view pointer motion to see, rather than a
        // plain click.
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, to);
    }

    Copied copyWithKeys()
    {
        // Cleared first, so a copy that puts nothing on the clipboard shows up as empty text
        // instead of the previous test's content.
        QApplication::clipboard()->clear();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        return clipboard();
    }

    static Copied clipboard()
    {
        const QMimeData *data = QApplication::clipboard()->mimeData();
        if (!data)
            return {};
        return {data->text(), data->hasHtml() ? data->html() : QString()};
    }

    // Pixels of the selection's colour painted in a row's body.
    int highlighted(int row)
    {
        // grab() returns device pixels while rects are logical. At a ratio of 2, logical point
        // (10,5) reads pixel (20,10).
        const QImage shot = list->viewport()->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // Clipped to the viewport, so a row that is partly scrolled out counts only its visible
        // pixels.
        const QRect area = body(row).intersected(list->viewport()->rect());
        const QRgb active = list->palette().color(QPalette::Active, QPalette::Highlight).rgb();
        const QRgb inactive = list->palette().color(QPalette::Inactive, QPalette::Highlight).rgb();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb pixel = shot.pixel(QPoint(int(x * ratio), int(y * ratio)));
                // Both the active and the inactive highlight count, so the result does not depend
                // on whether the window has focus.
                count += pixel == active || pixel == inactive;
            }
        return count;
    }

    // Sends a synthetic mouse context-menu event at the point and polls for up to three seconds
    // for a visible menu. It returns null if none appears.
    QMenu *openContextMenu(QPoint at)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QMenu *menu = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QMenu *m : list->findChildren<QMenu *>())
                    if (m->isVisible())
                        menu = m;
                return menu != nullptr;
            },
            3000);
        return menu;
    }

    StateFixture f;
    const Channel general = StateFixture::channel(u"c1"_s, u"general"_s);
    QWidget window;
    MessageListView *list = nullptr;
};

// Two rows of two one-line paragraphs each. The bold second paragraph is what leaves font-weight
// in the copied HTML.
const QStringList kTwoRows = {u"<p>one</p><p><strong>two</strong></p>"_s,
                              u"<p>three</p><p>four</p>"_s};

TEST_F(MessageListSelection, DragAcrossTwoRowsCopiesTheSpanOfEach)
{
    open(kTwoRows);
    EXPECT_EQ(highlighted(0), 0);
    // From the start of row 0's second line to the end of row 1's first line, this selects two and
    // three, joined by one newline.
    drag(lineStart(0, 1), lineEnd(1, 0));
    EXPECT_GT(highlighted(0), 0) << "painted in the palette's highlight";
    EXPECT_GT(highlighted(1), 0);
    const Copied copied = copyWithKeys();
    EXPECT_EQ(copied.text, u"two\nthree"_s);
    EXPECT_TRUE(copied.html.contains(u"two"_s));
    EXPECT_TRUE(copied.html.contains(u"three"_s));
    EXPECT_TRUE(copied.html.contains(u"font-weight"_s)) << "the bold run stays bold";
    EXPECT_FALSE(copied.html.contains(u"one"_s));
    EXPECT_FALSE(copied.html.contains(u"four"_s));

    // Backwards, from the end to the start, selects the same.
    drag(lineEnd(1, 0), lineStart(0, 1));
    EXPECT_EQ(copyWithKeys().text, u"two\nthree"_s);
}

TEST_F(MessageListSelection, TheMenusCopyTheSelection)
{
    open(kTwoRows);
    drag(lineStart(0, 1), lineEnd(1, 0));

    QApplication::clipboard()->clear();
    // The menu is opened on four, outside the selection, yet its first entry still copies the
    // selection.
    QMenu *menu = openContextMenu(lineStart(1, 1));
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    QAction *copy = menu->actions().constFirst();
    EXPECT_EQ(copy->text(), u"Copy"_s);
    EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));
    copy->trigger();
    menu->close();
    EXPECT_EQ(clipboard().text, u"two\nthree"_s);
    EXPECT_TRUE(clipboard().html.contains(u"font-weight"_s));

    // The window's Edit menu sends "copy" to the focused widget.
    window.activateWindow();
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, 3000));
    QApplication::clipboard()->clear();
    // Returns true when the focused list took the copy command.
    EXPECT_TRUE(MainMenu::sendToFocus("copy"));
    EXPECT_EQ(clipboard().text, u"two\nthree"_s);
}

TEST_F(MessageListSelection, ShiftClickExtendsFromWhereTheSelectionBegan)
{
    open(kTwoRows);
    // The plain click sets the anchor at the start of two, and each shift-click then moves only
    // the other end.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, lineStart(0, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, lineEnd(1, 0));
    EXPECT_EQ(copyWithKeys().text, u"two\nthree"_s);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, lineEnd(1, 1));
    EXPECT_EQ(copyWithKeys().text, u"two\nthree\nfour"_s);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, lineStart(0, 0));
    // A point before the anchor selects from there up to the anchor, giving one and a paragraph
    // break.
    EXPECT_EQ(copyWithKeys().text, u"one\n"_s) << "back before the start: up to the start";
}

TEST_F(MessageListSelection, DoubleClickSelectsAWordTripleClickAParagraph)
{
    open({u"<p>alpha beta</p><p>gamma</p>"_s});
    // Three pixels into the body on the first line lands on alpha.
    const QPoint onAlpha(body(0).left() + 3, lineStart(0, 0).y());
    QWidget *viewport = list->viewport();
    // What a mouse sends: press, release, double-click, release, then the third.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, onAlpha);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, onAlpha);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, onAlpha);
    EXPECT_EQ(copyWithKeys().text, u"alpha"_s);
    // A third press inside the double-click interval widens the word to its paragraph.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, onAlpha);
    EXPECT_EQ(copyWithKeys().text, u"alpha beta"_s);
    // A click after that starts over.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, onAlpha);
    EXPECT_EQ(highlighted(0), 0);
}

// A click that does not move acts on what it falls on, as before, and
// selects nothing.
TEST_F(MessageListSelection, AClickWithoutDragStillActs)
{
    UrlRecorder recorder;
    QList<Message> shown = messages(
        {u"<p><a href=\"https://example.org/a\">example.org</a></p>"_s, u"<p>replied</p>"_s});
    shown[1].replyCount = 1;
    open(shown);
    // The local send leaves a third, unsent row whose Discard target removes it, bringing the
    // count back to 2.
    f.state->sendMessage(u"<p>lost</p>"_s, u"lost"_s, std::nullopt);
    ASSERT_EQ(f.state->messages().size(), 3);
    ASSERT_TRUE(f.state->isUnsent(f.state->messages().at(2).id));
    list->scrollToRow(0);

    struct Case {
        const char *name;
        int row;
        MessageRow::Target target;
        std::function<bool()> acted;
    };
    const QList<Case> cases = {
        {"link", 0, MessageRow::Target::Link, [&] { return recorder.opened.size() == 1; }},
        {"replies", 1, MessageRow::Target::Reply,
         [&] { return f.state->threadParent().has_value(); }},
        {"discard", 2, MessageRow::Target::Discard,
         [&] { return f.state->messages().size() == 2; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect target = list->targetRect(c.row, c.target);
        ASSERT_FALSE(target.isNull());
        // Links are hit a little inside their text, while the other targets are hit at their
        // centres.
        const QPoint at = c.target == MessageRow::Target::Link ? target.topLeft() + QPoint(6, 8)
                                                               : target.center();
        // lines is 1 because row 1 is a single paragraph. The selection is redone in each case
        // because the previous click cleared it.
        drag(lineStart(1, 0, 1), lineEnd(1, 0, 1)); // a selection from before
        EXPECT_GT(highlighted(1), 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        // The action may finish through the event loop, so the test waits up to three seconds for
        // it.
        EXPECT_TRUE(QTest::qWaitFor(c.acted, 3000));
        EXPECT_EQ(highlighted(1), 0) << "the click ended the selection";
    }
}

TEST_F(MessageListSelection, APressThatDragsFromALinkSelectsInsteadOfOpening)
{
    UrlRecorder recorder;
    open({u"<p><a href=\"https://example.org/a\">example.org</a> and more</p>"_s});
    const QPoint onLink = body(0).topLeft() + QPoint(6, 8);
    // The press starts on the link but the pointer moves before release, so the gesture becomes a
    // selection.
    drag(onLink, lineEnd(0, 0, 1));
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_GT(highlighted(0), 0);
    EXPECT_TRUE(copyWithKeys().text.endsWith(u"and more"_s));
}

TEST_F(MessageListSelection, SurvivesScrollingAwayAndBack)
{
    QStringList bodies;
    for (int i = 0; i < 300; ++i)
        bodies.append(u"<p>message number %1</p>"_s.arg(i));
    open(bodies);
    drag(lineStart(0, 0, 1), lineEnd(1, 0, 1));
    // Every page painted on the way down and up again (far rows give up
    // their text documents on the way).
    const int page = list->viewport()->height();
    // Pages down until the bottom, repainting each page so every row is painted once. The loop
    // then returns to the top.
    while (!list->isAtBottom()) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + page);
        list->viewport()->repaint();
    }
    list->scrollToRow(0);
    list->viewport()->repaint();
    EXPECT_GT(highlighted(0), 0);
    EXPECT_GT(highlighted(1), 0);
    // Row 2 lay outside the drag and must stay unpainted after rows were painted again.
    EXPECT_EQ(highlighted(2), 0);
    EXPECT_EQ(copyWithKeys().text, u"message number 0\nmessage number 1"_s);
}

TEST_F(MessageListSelection, DraggingPastTheBottomEdgeScrollsOnAndSelects)
{
    QStringList bodies;
    for (int i = 0; i < 60; ++i)
        bodies.append(u"<p>line %1</p>"_s.arg(i));
    open(bodies);
    QWidget *viewport = list->viewport();
    const QPoint from = lineStart(0, 0, 1);
    // Thirty pixels below the viewport's bottom edge.
    const QPoint below(from.x() + 100, viewport->height() + 30);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, QPoint(from.x() + 100, viewport->height() / 2));
    QTest::mouseMove(viewport, below);
    // The pointer stays past the edge: the list goes on by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->isAtBottom(); }, 20000));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    const QString copied = copyWithKeys().text;
    EXPECT_TRUE(copied.startsWith(u"line 0\nline 1\n"_s));
    EXPECT_TRUE(copied.endsWith(u"line 58\nline 59"_s));
}

TEST_F(MessageListSelection, SelectAllAndEscape)
{
    open(kTwoRows);
    // Ctrl+A selects the text of every row, paragraphs included.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copyWithKeys().text, u"one\ntwo\nthree\nfour"_s);
    EXPECT_GT(highlighted(0), 0);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(highlighted(0), 0);
    EXPECT_EQ(highlighted(1), 0);
}

TEST_F(MessageListSelection, ARowRemovedTakesItsPartAlong)
{
    open({u"<p>zero</p>"_s, u"<p>one</p>"_s, u"<p>two</p>"_s, u"<p>three</p>"_s});
    // The drag selects rows 0 through 2, leaving three unselected.
    drag(lineStart(0, 0, 1), lineEnd(2, 0, 1));
    EXPECT_EQ(copyWithKeys().text, u"zero\none\ntwo"_s);
    const auto remove = [&](const char *id) {
        f.state->handle(
            u"message.deleted"_s,
            QJsonObject{{u"message_id"_s, QString::fromLatin1(id)}, {u"channel_id"_s, u"c1"_s}});
    };
    remove("m1");
    EXPECT_EQ(copyWithKeys().text, u"zero\ntwo"_s);
    // Once the row where the selection began is removed, the selection starts at the next
    // remaining row.
    remove("m0"); // where it began
    EXPECT_EQ(copyWithKeys().text, u"two"_s);
    // Removing the last selected row leaves the selection empty and unpainted.
    remove("m2");
    EXPECT_EQ(highlighted(0), 0);
    EXPECT_EQ(copyWithKeys().text, u"three"_s) << "nothing selected: the chosen row, as before";
}

} // namespace

#include "MessageListSelectionTest.moc"
