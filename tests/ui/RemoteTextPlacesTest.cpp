/*
 * Feeds server-supplied text into every place the client shows such names: text that looks like
 * markup, a shortcut ampersand, HTML entities, a right-to-left override, or ten thousand
 * characters. Each check compares what a reader would see there with RemoteText::line of that
 * text. Each Place pairs a show function, which builds the widget through the fixture and returns
 * the seen text, with an expected function that adds the place's fixed prefix or suffix. Image
 * payloads name a FifoTrap path, and its reader count must stay zero, showing that no file named
 * in the text was opened. A live test repeats this through the whole window.
 */
#include "MainViewFixture.h"
#include "SidebarFixture.h"
#include "support/FifoTrap.h"

#include "app/UpdateChecker.h"
#include "text/ComposerBar.h"
#include "text/RemoteText.h"
#include "ui/chat/AttachmentRow.h"
#include "ui/chat/ChatHeader.h"
#include "ui/chat/ChatPane.h"
#include "ui/rail/WorkspaceRail.h"
#include "ui/rail/WorkspaceTile.h"
#include "ui/sheets/ChannelAccessSheet.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/QuickSwitcher.h"
#include "ui/sidebar/ChannelRow.h"
#include "ui/sidebar/SidebarView.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <functional>

using namespace Qt::StringLiterals;

// Every place that shows a name, a title or another text from the server or
// another person, fed text that would be markup, a shortcut, reordered or
// huge: each shows the text itself, and no file the text names is opened.

namespace {

// What a reader sees of a label: its text, or what Qt makes of it as markup.
QString seenIn(const QLabel *label)
{
    // A label counts as markup when forced to rich text, or when left on auto-detection and
    // Qt::mightBeRichText judges it rich. Only then is it rendered through a QTextDocument and
    // compared as plain text.
    const bool markup = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!markup)
        return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// What a reader sees of a widget's tool tip, after it has been shown.
QString seenInToolTip(QWidget *widget)
{
    const QString tip = widget->toolTip();
    // The tip is really shown for 30 ms, so rendering it falls inside the trap check, not only
    // reading its text.
    QToolTip::showText(widget->mapToGlobal(QPoint(1, 1)), tip, widget);
    QTest::qWait(30);
    QToolTip::hideText();
    // Tips are auto-detected, so the same Qt::mightBeRichText guess decides whether the tip is
    // read as markup.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// What a reader sees of a menu item's or a button's text: "&&" is one
// ampersand, a single one marks a shortcut and is not drawn.
QString seenAsMnemonic(QString text)
{
    // "&&" is swapped for a placeholder first so that removing single ampersands spares it. For
    // example, "a&&b&c" becomes "a", placeholder, "b&c", then "a", placeholder, "bc", and finally
    // "a&bc".
    text.replace(u"&&"_s, QString(QChar(0xE000)));
    text.remove(u'&');
    text.replace(QChar(0xE000), u'&');
    return text;
}

// Declared ahead because Place's show function takes a reference to this fixture.
class RemoteTextPlaces;

// name becomes the gtest case name; expected defaults to the text unchanged.
struct Place {
    const char *name;
    // Puts the text where it shows and returns what is seen there.
    std::function<QString(RemoteTextPlaces &, const QString &)> show;
    // What should be seen, from the text as it would be shown alone.
    std::function<QString(const QString &)> expected = [](const QString &t) { return t; };
};

class RemoteTextPlaces : public SidebarFixture, public ::testing::WithParamInterface<Place> {
public:
    using SidebarFixture::channel;
    using SidebarFixture::settle;
    using SidebarFixture::setWorkspace;
    using SidebarFixture::sidebar;
    using SidebarFixture::state;

    // Takes ownership, sizes and shows the widget, then waits until it is exposed so layout and
    // painting have run before anything is read.
    template <typename W> W *keep(W *widget)
    {
        kept.emplace_back(widget);
        widget->resize(900, 600);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget));
        return widget;
    }

    ChatPane *pane()
    {
        auto *pane = keep(new ChatPane(*state, updates));
        // A short wait lets the new pane settle before state changes reach it.
        QTest::qWait(20);
        return pane;
    }

    void openChannel(const Channel &channel)
    {
        // Makes the channel the only one and the open one.
        state->setContentsForTesting({channel}, channel, {});
    }

    void openConversationWith(const QString &displayName)
    {
        DMConversation dm;
        dm.id = u"d1"_s;
        dm.user = Author{u"u2"_s, u"bob"_s, displayName, std::nullopt};
        // Opens a direct conversation whose other person has the given display name.
        state->setConversationsForTesting({dm}, dm, {});
    }

    Member memberNamed(const QString &displayName)
    {
        // Starts from the fixture's online member and replaces only the display name.
        Member m = member(u"u2"_s, u"bob"_s, u"online"_s);
        m.displayName = displayName;
        return m;
    }

    // An empty feed address, so panes built in the tests have an update checker that fetches
    // nothing.
    UpdateChecker updates{QUrl(), u"1.0.0"_s};
    // Declared after updates, so kept widgets, including panes given updates, are destroyed first.
    std::vector<std::unique_ptr<QWidget>> kept;
};

const QStringList payloadsWith(const QString &trapPath)
{
    // Two image tags name the trap path, one with a file scheme and a width. The rest are bold
    // markup, a shortcut ampersand, entities, a link, a right-to-left override inside a file name,
    // and a 10000-character run.
    return {u"<img src=\"%1\">"_s.arg(trapPath),
            u"<img src=\"file://%1\" width=\"900\">"_s.arg(trapPath),
            u"<b>x</b>"_s,
            u"&File"_s,
            u"a &amp; &lt;b&gt;"_s,
            u"<a href=\"https://example.org\">click</a>"_s,
            u"invoice\u202Efdp.sh"_s,
            QString(10000, u'w')};
}

TEST_P(RemoteTextPlaces, ShowTheTextItselfAndOpenNoFile)
{
    FifoTrap trap;
    ASSERT_TRUE(trap.isReady());
    // Builds the sidebar once, before any payload; several places read from it or from its state.
    makeSidebar();
    for (const QString &payload : payloadsWith(trap.path())) {
        const QString seen = GetParam().show(*this, payload);
        // The expected value is what RemoteText makes of the text alone, plus the place's own
        // wording.
        EXPECT_EQ(seen, GetParam().expected(RemoteText::line(payload)))
            << "text: " << payload.left(60).toStdString();
        // Destroys this payload's widgets before the next one, so findChild cannot hit a stale
        // widget.
        kept.clear();
    }
    // Waits 50 ms so that a late attempt to open the trap is still counted.
    QTest::qWait(50);
    EXPECT_EQ(trap.readers(), 0) << "a file named by the text was opened";
}

INSTANTIATE_TEST_SUITE_P(Everywhere, RemoteTextPlaces,
                         ::testing::
                             Values(Place{"ComposerPlaceholderOfAConversation",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              ChatPane *pane = t.pane();
                                              t.openConversationWith(text);
                                              return seenIn(pane->findChild<QLabel *>(
                                                  u"composerPlaceholder"_s));
                                          },
                                          [](const QString &t) { return u"Message @"_s + t; }},
                                    Place{"ComposerPlaceholderOfAChannel",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              ChatPane *pane = t.pane();
                                              t.openChannel(
                                                  RemoteTextPlaces::channel(u"c1"_s, text));
                                              return seenIn(pane->findChild<QLabel *>(
                                                  u"composerPlaceholder"_s));
                                          },
                                          [](const QString &t) { return u"Message #"_s + t; }},
                                    Place{"ChatHeaderChannelName",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              ChatPane *pane = t.pane();
                                              t.openChannel(
                                                  RemoteTextPlaces::channel(u"c1"_s, text));
                                              return seenIn(pane->header()->nameLabel());
                                          }},
                                    Place{"ChatHeaderTopic",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              ChatPane *pane = t.pane();
                                              Channel channel =
                                                  RemoteTextPlaces::channel(u"c1"_s, u"general"_s);
                                              channel.topic = text;
                                              t.openChannel(channel);
                                              return seenIn(pane->header()->topicLabel());
                                          }},
                                    Place{"ChatHeaderPersonName",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              ChatPane *pane = t.pane();
                                              t.openConversationWith(text);
                                              return seenIn(pane->header()->nameLabel());
                                          }},
                                    Place{"TypingLine",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              ChatPane *pane = t.pane();
                                              // Opening the channel forgets who typed before.
                                              t.state->selectChannel(
                                                  RemoteTextPlaces::channel(u"c1"_s, u"general"_s));
                                              // A typing event whose username is the payload, for
                                              // the channel just selected.
                                              t.state->handle(u"typing"_s,
                                                              QJsonObject{{"channel_id", "c1"},
                                                                          {"user_id", "u2"},
                                                                          {"username", text}});
                                              return seenIn(pane->typingLine());
                                          },
                                          [](const QString &t) { return t + u" is typing…"_s; }},
                                    Place{"WorkspaceTileToolTip",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              auto *tile = t.keep(new WorkspaceTile(
                                                  Server{u"s9"_s, text, {}, {}, {}}));
                                              return seenInToolTip(tile);
                                          }},
                                    Place{"WorkspaceTileAccessibleName",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              return t
                                                  .keep(new WorkspaceTile(
                                                      Server{u"s9"_s, text, {}, {}, {}}))
                                                  ->accessibleName();
                                          }},
                                    Place{"SidebarWorkspaceTitle",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              t.state->setServerForTesting(
                                                  Server{u"s1"_s, text, {}, u"u-owner"_s, {}},
                                                  ServerDetail{});
                                              // Lets the sidebar apply the new server before its
                                              // title is read.
                                              RemoteTextPlaces::settle();
                                              return seenIn(t.sidebar->findChild<QLabel *>(
                                                  u"workspaceTitle"_s));
                                          }},
                                    Place{"SidebarChannelRow",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              t.setWorkspace(
                                                  u"member"_s,
                                                  {RemoteTextPlaces::channel(u"c1"_s, text)});
                                              const auto rows =
                                                  t.sidebar->findChildren<ChannelRow *>();
                                              // No row yields an empty string, which fails the
                                              // comparison instead of crashing.
                                              return rows.isEmpty()
                                                         ? QString()
                                                         : rows.first()->accessibleName();
                                          }},
                                    Place{"MemberSheet",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              auto *sheet = t.keep(
                                                  new MemberSheet(*t.state, t.memberNamed(text)));
                                              const QString name = seenIn(
                                                  sheet->findChild<QLabel *>(u"memberName"_s));
                                              // The window title must equal the shown name; a
                                              // different title returns a marker string that fails
                                              // the comparison.
                                              return sheet->windowTitle() == name
                                                         ? name
                                                         : u"title differs"_s;
                                          }},
                                    Place{"ChannelAccessCheckBox",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              t.setWorkspace(u"owner"_s,
                                                             {RemoteTextPlaces::channel(
                                                                 u"c1"_s, u"general"_s)},
                                                             {}, {t.memberNamed(text)});
                                              auto *sheet = t.keep(new ChannelAccessSheet(
                                                  *t.state, RemoteTextPlaces::channel(
                                                                u"c1"_s, u"general"_s)));
                                              QCheckBox *box = sheet->userBox(u"u2"_s);
                                              // Checkbox text is read as mnemonic text, so the
                                              // sheet must double any ampersand for the name to
                                              // show as written.
                                              return box ? seenAsMnemonic(box->text()) : QString();
                                          }},
                                    Place{"QuickSwitcherEntry",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              t.setWorkspace(
                                                  u"member"_s,
                                                  {RemoteTextPlaces::channel(u"c1"_s, text)});
                                              auto *switcher = t.keep(new QuickSwitcher(*t.state));
                                              QListWidget *list = switcher->list();
                                              // No entries yields an empty string; the first
                                              // entry's text must be "# " plus the channel name.
                                              return list->count() > 0 ? list->item(0)->text()
                                                                       : QString();
                                          },
                                          [](const QString &t) { return u"# "_s + t; }},
                                    Place{"AttachmentFileName",
                                          [](RemoteTextPlaces &t, const QString &text) {
                                              auto *row = t.keep(new AttachmentRow);
                                              // The name is shown through the waiting state,
                                              // before any upload progress.
                                              row->showWaiting(text);
                                              return seenIn(row->nameLabel());
                                          }}),
                         [](const auto &info) { return std::string(info.param.name); });

// The same through the whole window against the local server: a workspace,
// a channel and a member's display name made of markup, and an error whose
// text is markup, all shown as written.
class RemoteTextLive : public MainViewFixture {};

TEST_F(RemoteTextLive, NamesAndErrorsFromTheServerShowAsWritten)
{
    FifoTrap trap;
    ASSERT_TRUE(trap.isReady());
    const QString image = u"<img src=\"%1\">"_s.arg(trap.path());
    const LocalServer::Account alice =
        server.registerUser(u"alice"_s, u"alice@example.com"_s, u"password1"_s);
    const LocalServer::Account bob =
        server.registerUser(u"bob"_s, u"bob@example.com"_s, u"password1"_s);
    ASSERT_TRUE(alice.ok() && bob.ok());
    // The workspace name mixes bold markup with an image tag naming the trap.
    const QString workspace = u"<b>Acme</b>"_s + image;
    const QString serverId = server.createWorkspace(alice.accessToken, workspace);
    ASSERT_FALSE(serverId.isEmpty());
    // The second account joins the workspace so that it is listed as a member there.
    ASSERT_TRUE(server.joinWorkspace(serverId, alice.accessToken, bob.accessToken));
    const QString bobName = image + u"&Bob"_s;
    const auto renamed = server.request(u"PUT"_s, u"/api/v1/users/me"_s,
                                        QJsonObject{{"display_name", bobName}}, bob.accessToken);
    // Any status of 300 or above fails the test and prints the server's error.
    ASSERT_LT(renamed.status, 300) << renamed.error().toStdString();
    const QString channelName = u"<i>x</i>"_s + image;
    const auto made =
        server.request(u"POST"_s, u"/api/v1/servers/%1/channels"_s.arg(serverId),
                       QJsonObject{{"name", channelName}, {"type", "text"}}, alice.accessToken);
    ASSERT_LT(made.status, 300) << made.error().toStdString();

    ASSERT_NE(open(u"alice@example.com"_s, u"password1"_s), nullptr);
    SidebarView *sidebar = view->sidebar();
    EXPECT_EQ(seenIn(sidebar->findChild<QLabel *>(u"workspaceTitle"_s)), workspace);
    ASSERT_FALSE(view->rail()->tiles().isEmpty());
    EXPECT_EQ(seenInToolTip(view->rail()->tiles().first()), workspace);

    std::optional<Channel> channel;
    // Matches the channel by its exact name, which proves the server stored the markup unchanged.
    for (const Channel &c : view->state()->channels())
        if (c.name == channelName)
            channel = c;
    ASSERT_TRUE(channel.has_value()) << "the server kept the name";
    view->state()->selectChannel(*channel);
    auto *pane = view->findChild<ChatPane *>();
    ASSERT_NE(pane, nullptr);
    // Polls until the header shows the selected channel before its rendering is checked.
    ASSERT_TRUE(eventually([&] { return pane->header()->nameLabel()->text() == channelName; }));
    EXPECT_EQ(seenIn(pane->header()->nameLabel()), channelName);
    EXPECT_EQ(seenIn(pane->findChild<QLabel *>(u"composerPlaceholder"_s)),
              u"Message #"_s + channelName);
    bool bobListed = false;
    for (QWidget *w : sidebar->findChildren<QWidget *>())
        bobListed = bobListed || w->accessibleName() == bobName;
    EXPECT_TRUE(bobListed) << "bob's row reads his name as written";

    const QString error = u"<a href=\"https://evil.example\">Sign in again</a>"_s + image;
    view->state()->reportError(error);
    ASSERT_TRUE(eventually([&] { return view->errorAlert() != nullptr; }));
    // QMessageBox's informative-text label, found by the object name Qt gives it.
    auto *detail = view->errorAlert()->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
    ASSERT_NE(detail, nullptr);
    // Lets the box render before its label is read, so rendering falls inside the trap check.
    QTest::qWait(100);
    EXPECT_EQ(seenIn(detail), error);
    // Links in the error must not be opened in an external browser.
    EXPECT_FALSE(detail->openExternalLinks());
    view->errorAlert()->reject();

    // Waits before counting, so late opens from any of the views above are caught.
    QTest::qWait(50);
    EXPECT_EQ(trap.readers(), 0) << "a file named by a name was opened";
}

} // namespace
