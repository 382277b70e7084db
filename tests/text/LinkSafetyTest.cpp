/*
 * Tests how links in a message body are judged and opened. LinkSafety::hostNamedBy reads the host
 * that a link's visible text names. openableTarget filters a mailto down to its address, subject
 * and body. A MessageBodyView handles clicks, hover and the context menu. Click tests show a real
 * window, click inside a word of the link, and look for a visible top-level widget named
 * linkConfirmation. UrlRecorder, given the schemes it listens for, collects in opened the URLs
 * passed on to be opened. When the text names a host other than the target's, a plain-text
 * question must come first.
 */
#include "text/LinkSafety.h"
#include "UrlRecorder.h"
#include "text/MessageBodyView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Links in bodies are other people's: what they show and where they go.

namespace {

// An empty host means hostNamedBy returns an empty QString.
struct HostCase {
    const char *name;
    QString text;
    QString host; // empty: the text is not an address
};

class LinkTextHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LinkTextHost, IsTheHostTheTextReadsAs)
{
    EXPECT_EQ(LinkSafety::hostNamedBy(GetParam().text), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTextHost,
    ::testing::Values(HostCase{"BareDomain", u"bank.example"_s, u"bank.example"_s},
                      HostCase{"WithScheme", u"https://Bank.Example/login"_s, u"bank.example"_s},
                      HostCase{"WithWww", u"www.bank.example"_s, u"bank.example"_s},
                      HostCase{"WithPath", u"bank.example/login?x=1"_s, u"bank.example"_s},
                      HostCase{"WithPort", u"bank.example:8443"_s, u"bank.example"_s},
                      HostCase{"TrailingDot", u"bank.example."_s, QString()},
                      HostCase{"MailAddress", u"ana@bank.example"_s, u"bank.example"_s},
                      HostCase{"MailtoAddress", u"mailto:ana@bank.example"_s, u"bank.example"_s},
                      HostCase{"UserInfoBeforeTheHost", u"https://bank.example@evil.example"_s,
                               u"evil.example"_s},
                      HostCase{"Ipv4", u"10.0.0.1"_s, u"10.0.0.1"_s},
                      HostCase{"Words", u"read this"_s, QString()},
                      HostCase{"OneWord", u"localhost"_s, QString()},
                      HostCase{"VersionNumber", u"v1.2"_s, QString()},
                      HostCase{"HiddenOverride", u"bank.example\u202E"_s, u"bank.example"_s},
                      HostCase{"InternationalName", u"bänk.example"_s, u"xn--bnk-qla.example"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// An empty opened string builds an empty QUrl, which is how a refused target shows up.
struct MailCase {
    const char *name;
    const char *href;
    const char *opened;
};

class MailtoTarget : public ::testing::TestWithParam<MailCase> {};

TEST_P(MailtoTarget, KeepsOnlyAddressSubjectAndBody)
{
    EXPECT_EQ(LinkSafety::openableTarget(QUrl(QString::fromUtf8(GetParam().href))),
              QUrl(QString::fromUtf8(GetParam().opened)));
}

// Only subject and body survive, with keys matched in any case and written lowercase. Copies and
// attachments are dropped, web links pass unchanged, and any other scheme yields an empty QUrl.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailtoTarget,
    ::testing::Values(
        MailCase{"Plain", "mailto:ana@example.org", "mailto:ana@example.org"},
        MailCase{"SubjectAndBody", "mailto:ana@example.org?subject=Hi%20there&body=See%20you",
                 "mailto:ana@example.org?subject=Hi%20there&body=See%20you"},
        MailCase{"CopiesAndAttachmentsDropped",
                 "mailto:ana@example.org?cc=eve@evil.example&subject=Hi&bcc=x@evil.example"
                 "&attach=/home/ana/.ssh/id_ed25519&body=B",
                 "mailto:ana@example.org?subject=Hi&body=B"},
        MailCase{"KeysInAnyCase", "mailto:ana@example.org?SUBJECT=Hi&Attachment=%2Fetc%2Fpasswd",
                 "mailto:ana@example.org?subject=Hi"},
        MailCase{"WebLinkUnchanged", "https://example.org/a?cc=1", "https://example.org/a?cc=1"},
        MailCase{"OtherSchemeRefused", "file:///etc/passwd", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A body with one link, shown and clickable.
struct Body {
    // The fixed size and waiting for exposure make the text laid out on screen, so cursorRect and
    // the synthetic clicks land on real glyphs.
    explicit Body(const QString &html) : view(html)
    {
        view.resize(500, 80);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Callers assert it is not null before clicking.
    MessageTextBrowser *browser() const { return view.browser(); }
    // The middle of the first character of the word, in viewport coordinates.
    QPoint pointAt(const QString &word) const
    {
        // find selects the word. Setting a position one past its start clears the selection and
        // keeps the point off the boundary with whatever comes before the word.
        QTextCursor at = browser()->document()->find(word);
        at.setPosition(at.selectionStart() + 1);
        return browser()->cursorRect(at).center();
    }
    MessageBodyView view;
};

// Returns the first visible top-level widget named linkConfirmation, or null. qobject_cast also
// yields null if that widget is not a QMessageBox.
QMessageBox *confirmation()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == u"linkConfirmation"_s && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

// shownHost and targetHost are read only when asks is true and are left empty otherwise.
struct ClickCase {
    const char *name;
    QString html;
    QString word;       // a word inside the link
    bool asks;          // a question comes before anything opens
    QString shownHost;  // named in the question
    QString targetHost; // named in the question
};

class LinkClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(LinkClick, AsksBeforeOpeningWhenTheTextIsAnotherAddress)
{
    // Only http, https and mailto opens are recorded.
    UrlRecorder recorder({"http", "https", "mailto"});
    Body body(GetParam().html);
    ASSERT_NE(body.browser(), nullptr);
    QTest::mouseClick(body.browser()->viewport(), Qt::LeftButton, {},
                      body.pointAt(GetParam().word));
    QMessageBox *ask = confirmation();
    // With no question, exactly one URL opens straight away.
    if (!GetParam().asks) {
        EXPECT_EQ(ask, nullptr);
        EXPECT_EQ(recorder.opened.size(), 1);
        return;
    }
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(recorder.opened.isEmpty()) << "nothing opens before the answer";
    // The question and its informative label are both plain text, so markup in a link's text or
    // target is shown as written, not rendered. qt_msgbox_informativelabel is the object name
    // QMessageBox gives that label.
    EXPECT_EQ(ask->textFormat(), Qt::PlainText);
    auto *detail = ask->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->textFormat(), Qt::PlainText) << "the full target, as text";
    EXPECT_TRUE(ask->text().contains(GetParam().shownHost)) << ask->text().toStdString();
    EXPECT_TRUE(ask->text().contains(GetParam().targetHost)) << ask->text().toStdString();
    // The default answer opens nothing.
    ask->defaultButton()->click();
    // qWait(0) runs pending events, so an open deferred by the default answer would be recorded
    // before the check.
    QTest::qWait(0);
    EXPECT_TRUE(recorder.opened.isEmpty());

    // A second click asks again: declining is not remembered.
    QTest::mouseClick(body.browser()->viewport(), Qt::LeftButton, {},
                      body.pointAt(GetParam().word));
    ask = confirmation();
    ASSERT_NE(ask, nullptr);
    // openLink is the button that accepts. Exactly one URL follows, with the href's host, not the
    // host the text names.
    ask->findChild<QPushButton *>(u"openLink"_s)->click();
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_EQ(LinkSafety::hostOf(recorder.opened[0]), GetParam().targetHost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkClick,
    ::testing::Values(
        ClickCase{"SameHost",
                  u"<p><a href=\"https://bank.example/x\">bank.example</a></p>"_s,
                  u"bank"_s,
                  false,
                  {},
                  {}},
        ClickCase{"SameSiteWithWww",
                  u"<p><a href=\"https://www.bank.example/\">https://bank.example</a></p>"_s,
                  u"bank"_s,
                  false,
                  {},
                  {}},
        ClickCase{"TextIsNoAddress",
                  u"<p><a href=\"https://evil.example/\">read this</a></p>"_s,
                  u"read"_s,
                  false,
                  {},
                  {}},
        ClickCase{"OtherHost", u"<p><a href=\"https://evil.example/\">bank.example</a></p>"_s,
                  u"bank"_s, true, u"bank.example"_s, u"evil.example"_s},
        ClickCase{"OtherHostWithScheme",
                  u"<p><a href=\"https://evil.example/login\">https://bank.example/login</a></p>"_s,
                  u"bank"_s, true, u"bank.example"_s, u"evil.example"_s},
        ClickCase{"TextSplitIntoRuns",
                  u"<p><a href=\"http://evil.example/\"><b>bank</b>.<i>example</i></a></p>"_s,
                  u"bank"_s, true, u"bank.example"_s, u"evil.example"_s},
        ClickCase{"LookAlikeLetters",
                  u"<p><a href=\"https://xn--bnk-qla.example/\">bank.example</a></p>"_s, u"bank"_s,
                  true, u"bank.example"_s, u"xn--bnk-qla.example"_s},
        ClickCase{"MailToAnotherDomain",
                  u"<p><a href=\"mailto:eve@evil.example\">ana@bank.example</a></p>"_s, u"ana"_s,
                  true, u"bank.example"_s, u"evil.example"_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LinkSafety, ALinkOpensOnReleaseNotOnPress)
{
    UrlRecorder recorder({"https"});
    Body body(u"<p>go <a href=\"https://example.org/\">there</a></p>"_s);
    const QPoint at = body.pointAt(u"there"_s);
    // A press on the link alone opens nothing; the open comes with the release on the same spot.
    QTest::mousePress(body.browser()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(recorder.opened.isEmpty());
    QTest::mouseRelease(body.browser()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(u"https://example.org/"_s)});

    // Pressed on the link, released elsewhere: nothing.
    QTest::mousePress(body.browser()->viewport(), Qt::LeftButton, {}, at);
    // The release lands on plain text, so the link pressed earlier does not open.
    QTest::mouseRelease(body.browser()->viewport(), Qt::LeftButton, {}, body.pointAt(u"go"_s));
    EXPECT_EQ(recorder.opened.size(), 1);
}

// Hover and the context menu both show the full target with &amp; decoded, so the real destination
// is visible even when the text names another host.
TEST(LinkSafety, TheTargetShowsOnHoverAndInTheContextMenu)
{
    Body body(u"<p>see <a href=\"https://evil.example/?q=1&amp;r=2\">bank.example</a></p>"_s);
    const QPoint at = body.pointAt(u"bank"_s);
    QWidget *viewport = body.browser()->viewport();

    // A synthetic ToolTip help event at the link point; the test waits up to 2000 ms for the
    // tooltip to appear.
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_TRUE(QToolTip::text().contains(u"https://evil.example/?q=1&r=2"_s))
        << QToolTip::text().toStdString();
    QToolTip::hideText();

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &menuEvent);
    QMenu *menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, 2000));
    const QList<QAction *> actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    // In a QAction's text a single & marks a shortcut letter, so the target's & is doubled to show
    // as written. The first item is the target itself, disabled. The second item copies it.
    EXPECT_EQ(actions[0]->text(), u"https://evil.example/?q=1&&r=2"_s);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[1]->text(), u"Copy link"_s);
    // The browser's own Copy Link Location item must be gone, leaving a single copy item.
    for (QAction *a : actions)
        EXPECT_FALSE(a->text().contains(u"Link Location"_s)) << "one copy item, ours";
    actions[1]->trigger();
    // The clipboard receives the decoded target, with a single &.
    EXPECT_EQ(QApplication::clipboard()->text(), u"https://evil.example/?q=1&r=2"_s);
    menu->close();

    // Not on a link: the usual menu, without link items.
    const QPoint plain = body.pointAt(u"see"_s);
    QContextMenuEvent plainEvent(QContextMenuEvent::Mouse, plain, viewport->mapToGlobal(plain));
    QApplication::sendEvent(viewport, &plainEvent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }, 2000));
    // Away from a link, no Copy link item appears.
    for (QAction *a : menu->actions())
        EXPECT_NE(a->text(), u"Copy link"_s);
    menu->close();
}

} // namespace
