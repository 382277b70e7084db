/*
 * Checks how links inside painted message rows behave. UrlRecorder takes over the https scheme
 * through QDesktopServices, so an opened link is recorded instead of leaving the process. The
 * fixture shows one message and picks a point inside its link from targetRect. The tests cover
 * four behaviours: a link opens only when press and release fall on it; a link whose text names
 * another host asks first; the hover tooltip shows the target; and the context menu begins with
 * the target and Copy link, followed by the row's own actions.
 */
#include "state/StateFixture.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/MessageListView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Links in the painted rows of the message list: the target shows first, and
// a link opens on release.

namespace {

// Stands in for the desktop's handler of https links.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Registering the slot name open makes every https openUrl call land in open while this object
    // lives. The destructor removes the registration so it does not outlive the object.
    UrlRecorder() { QDesktopServices::setUrlHandler(u"https"_s, this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(u"https"_s); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class MessageListLinks : public ::testing::Test {
protected:
    // Called once per test with the body's HTML. After the window is exposed, a short wait passes
    // before the link's rect is read.
    void open(const QString &body)
    {
        const Channel general = StateFixture::channel(u"c1"_s, u"general"_s);
        f.state->setContentsForTesting(
            {general}, general,
            {StateFixture::message(u"m1"_s, u"c1"_s, StateFixture::author(u"u2"_s, u"bob"_s), body,
                                   u"2026-01-01T10:00:00Z"_s)});
        list = new MessageListView(
            *f.state, new MessageListModel(*f.state, MessageListModel::Source::Channel, &window),
            &window);
        list->resize(700, 400);
        window.resize(700, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        // A null rect means the row has no link target, and every click that follows would then
        // test nothing.
        const QRect body_ = list->targetRect(0, MessageRow::Target::Link);
        ASSERT_FALSE(body_.isNull());
        // The offset of 6 by 8 from the rect's top-left lands on the link's first characters
        // instead of its border.
        onLink = body_.topLeft() + QPoint(6, 8);
    }

    StateFixture f;
    QWidget window;
    MessageListView *list = nullptr;
    QPoint onLink;
};

TEST_F(MessageListLinks, OpensOnReleaseOverTheSameLink)
{
    UrlRecorder recorder;
    open(u"<p><a href=\"https://example.org/a\">example.org</a></p>"_s);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onLink);
    EXPECT_TRUE(recorder.opened.isEmpty()) << "a press opens nothing";
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onLink);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(u"https://example.org/a"_s)});

    // Pressed on the link, let go beside the row's text: cancelled.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onLink);
    // Moving 600 pixels right in a 700-wide list leaves the row's text, so the release lands on no
    // link and the count stays at one.
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onLink + QPoint(600, 0));
    EXPECT_EQ(recorder.opened.size(), 1);
}

TEST_F(MessageListLinks, AnotherHostInTheTextAsksFirst)
{
    UrlRecorder recorder;
    // The link's visible text names one host while its href points to another, so the click must
    // open nothing yet.
    open(u"<p><a href=\"https://evil.example/\">bank.example</a></p>"_s);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onLink);
    EXPECT_TRUE(recorder.opened.isEmpty());
    // The box is looked up by object name. It must quote both hosts so the user can compare them.
    auto *ask = window.findChild<QMessageBox *>(u"linkConfirmation"_s);
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->text().contains(u"bank.example"_s));
    EXPECT_TRUE(ask->text().contains(u"evil.example"_s));
    ask->reject();
}

TEST_F(MessageListLinks, TheTargetShowsOnHoverAndInTheMenu)
{
    open(u"<p><a href=\"https://evil.example/x\">bank.example</a></p>"_s);
    // A synthetic ToolTip help event stands in for hovering over the link.
    QHelpEvent help(QEvent::ToolTip, onLink, list->viewport()->mapToGlobal(onLink));
    QApplication::sendEvent(list->viewport(), &help);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_TRUE(QToolTip::text().contains(u"https://evil.example/x"_s));
    QToolTip::hideText();

    QContextMenuEvent event(QContextMenuEvent::Mouse, onLink,
                            list->viewport()->mapToGlobal(onLink));
    QApplication::sendEvent(list->viewport(), &event);
    QMenu *menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QMenu *m : list->findChildren<QMenu *>())
                if (m->isVisible())
                    menu = m;
            return menu != nullptr;
        },
        2000));
    // At least three entries are needed: the target, Copy link, and then the row's items that the
    // loop below looks for.
    ASSERT_GE(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), u"https://evil.example/x"_s);
    EXPECT_EQ(menu->actions()[1]->text(), u"Copy link"_s);
    menu->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), u"https://evil.example/x"_s);
    bool rowActions = false;
    for (QAction *a : menu->actions())
        rowActions = rowActions || a->text() == u"Reply in thread"_s;
    EXPECT_TRUE(rowActions) << "the row's own items follow";
    menu->close();
}

} // namespace

#include "MessageListLinkTest.moc"
