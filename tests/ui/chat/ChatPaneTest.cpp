/*
 * Exercises ChatPane and ThreadPane with no backend: StateFixture's state is filled through its
 * ForTesting setters and through handle, which feeds realtime events as JSON. ChatPaneOffline puts
 * one pane in a 900×640 window that is shown and exposed before each test, so row rectangles,
 * clicks and scroll positions come from a real layout. Tests cover the header, context menus,
 * unsent and pending messages, the typing line, the voice view, scrolling on new messages, drafts,
 * size and length limits and thread loading. Some bring in a FakeHttpServer or a local
 * QWebSocketServer to watch requests or frames.
 */
#include "ui/chat/ChatPane.h"
#include "FakeHttpServer.h"
#include "app/UpdateChecker.h"
#include "core/APIClient.h"
#include "core/WSClient.h"
#include "state/StateFixture.h"
#include "text/ComposerBar.h"
#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"
#include "ui/chat/AttachmentRow.h"
#include "ui/chat/ChatHeader.h"
#include "ui/chat/EditMessageSheet.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/ThreadPane.h"
#include "ui/chat/VoicePanelSlot.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

// The chat pane without a server: contents put in place through the state's
// test seams and realtime events.

namespace {

// Labels of a menu without separators, in order; a null menu gives an empty list, so comparing it
// with an expected list fails instead of crashing.
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    if (!menu)
        return texts;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            texts.append(action->text());
    return texts;
}

// The pane is built in the member initializer and parented to window only in SetUp.
class ChatPaneOffline : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // After this the window owns the pane and deletes it.
        layout->addWidget(pane);
        window.resize(900, 640);
        window.show();
        // Layout-dependent checks such as row rectangles and widths need the window exposed first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Builds a message in c1 whose author name is the id with "name" appended, so u2 gives u2name;
    // the text is wrapped in a paragraph and every message shares one timestamp.
    Message from(const QString &id, const QString &authorId, const QString &text)
    {
        return StateFixture::message(
            id, QStringLiteral("c1"),
            StateFixture::author(authorId, authorId + QStringLiteral("name")),
            QStringLiteral("<p>%1</p>").arg(text), QStringLiteral("2026-01-01T10:00:00Z"));
    }

    // Offers general and random and selects general with the given messages.
    void openGeneral(QList<Message> messages)
    {
        f.state->setContentsForTesting({general, random}, general, std::move(messages));
    }

    // Ids run m0 to m(count-1), all from u2, enough rows to make the list scroll.
    QList<Message> many(int count)
    {
        QList<Message> list;
        for (int i = 0; i < count; ++i)
            list.append(from(QStringLiteral("m%1").arg(i), QStringLiteral("u2"),
                             QStringLiteral("message number %1").arg(i)));
        return list;
    }

    StateFixture f;
    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget window;
    // f and updates are declared above pane, so both are constructed before ChatPane receives
    // them.
    ChatPane *pane = new ChatPane(*f.state, updates);
    // Copies per test, so a test may change a topic before passing the channel in.
    Channel general = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    Channel random = StateFixture::channel(QStringLiteral("c2"), QStringLiteral("random"));
};

TEST_F(ChatPaneOffline, WithoutAChannelTheHeaderAsksForOne)
{
    // With nothing selected the header shows the plain sign and a prompt, and the composer has no
    // channel in its placeholder.
    EXPECT_EQ(pane->header()->signLabel()->text(), QStringLiteral("#"));
    EXPECT_EQ(pane->header()->nameLabel()->text(), QStringLiteral("Select a channel"));
    EXPECT_EQ(pane->composer()->placeholder(), QStringLiteral("Message"));
    EXPECT_FALSE(pane->header()->topicLabel()->isVisibleTo(pane));
    EXPECT_FALSE(pane->header()->updateButton()->isVisibleTo(pane));
    // Header and composer heights are fixed at 48 and 92 pixels.
    EXPECT_EQ(pane->header()->height(), 48);
    EXPECT_EQ(pane->composer()->height(), 92);
}

TEST_F(ChatPaneOffline, HeaderShowsSignNameAndOnlyANonEmptyTopic)
{
    general.topic = QString();
    openGeneral({});
    EXPECT_EQ(pane->header()->nameLabel()->text(), QStringLiteral("general"));
    EXPECT_EQ(pane->composer()->placeholder(), QStringLiteral("Message #general"));
    // An empty topic hides the whole topic bar, not only the label.
    EXPECT_FALSE(pane->header()->topicBar()->isVisibleTo(pane));
    EXPECT_FALSE(pane->header()->topicLabel()->isVisibleTo(pane));

    random.topic = QStringLiteral("anything goes");
    f.state->setContentsForTesting({general, random}, random, {});
    EXPECT_TRUE(pane->header()->topicBar()->isVisibleTo(pane));
    EXPECT_EQ(pane->header()->topicLabel()->text(), QStringLiteral("anything goes"));
    // The topic bar is expected at exactly 1×16 pixels.
    EXPECT_EQ(pane->header()->topicBar()->size(), QSize(1, 16));

    // The fourth argument marks the channel as voice, which changes the header sign.
    const Channel lounge = StateFixture::channel(QStringLiteral("v1"), QStringLiteral("lounge"), 0,
                                                 QStringLiteral("voice"));
    f.state->setContentsForTesting({general, lounge}, lounge, {});
    EXPECT_EQ(pane->header()->signLabel()->text(), QStringLiteral("🔊"));
}

TEST_F(ChatPaneOffline, UpdateButtonAppearsForANewerVersion)
{
    FakeHttpServer http;
    http.route(
        "GET", QStringLiteral("/feed"),
        FakeHttpResponse::json(200, R"({"version":"2.1.0","url":"https://example.com/get"})"));
    // A checker for version 1.0.0 reading the fake feed, which offers 2.1.0.
    UpdateChecker checker(QUrl(http.baseUrl() + QStringLiteral("/feed")), QStringLiteral("1.0.0"));
    ChatHeader header(*f.state, checker);
    // The button stays hidden until a check has found a newer version.
    EXPECT_TRUE(header.updateButton()->isHidden());
    QCoro::waitFor(checker.check());
    EXPECT_FALSE(header.updateButton()->isHidden());
    EXPECT_EQ(header.updateButton()->text(), QStringLiteral("Update 2.1.0"));
}

TEST_F(ChatPaneOffline, MenuOffersEditAndDeleteOnlyOnOwnMessages)
{
    // m1 is from u2 and m2 from me; only the second gets Edit and Delete.
    openGeneral({from(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("theirs")),
                 from(QStringLiteral("m2"), QStringLiteral("me"), QStringLiteral("mine"))});
    std::unique_ptr<QMenu> theirs(pane->messageList()->menuForRow(0));
    std::unique_ptr<QMenu> mine(pane->messageList()->menuForRow(1));
    EXPECT_EQ(actionTexts(theirs.get()),
              (QStringList{QStringLiteral("Reply in thread"), QStringLiteral("Add reaction")}));
    EXPECT_EQ(actionTexts(mine.get()),
              (QStringList{QStringLiteral("Reply in thread"), QStringLiteral("Add reaction"),
                           QStringLiteral("Edit"), QStringLiteral("Delete")}));
    // The second action carries the reaction submenu with five fixed emoji.
    QMenu *reactions = mine->actions().at(1)->menu();
    ASSERT_NE(reactions, nullptr);
    EXPECT_EQ(actionTexts(reactions),
              (QStringList{QStringLiteral("👍"), QStringLiteral("❤️"), QStringLiteral("😂"),
                           QStringLiteral("🎉"), QStringLiteral("👀")}));

    // Edit opens the window-modal sheet with the message's plain text.
    mine->actions().at(2)->trigger();
    ASSERT_NE(pane->editSheet(), nullptr);
    EXPECT_TRUE(pane->editSheet()->isVisible());
    // The sheet is filled with the message's plain text, without its paragraph markup.
    EXPECT_EQ(pane->editSheet()->field()->toPlainText(), QStringLiteral("mine"));
    pane->editSheet()->cancelButton()->click();
    // Cancel does not remove the sheet at once, so its disappearance is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->editSheet() == nullptr; }, 2000));
}

TEST_F(ChatPaneOffline, UnsentMessagesOfferOnlyRetryAndDiscard)
{
    openGeneral({});
    pane->composer()->composerView()->editor()->setFocus();
    QTest::keyClicks(pane->composer()->composerView()->editor(), QStringLiteral("lost?"));
    // With no server the message cannot go out, so it stays in the state marked as unsent.
    QTest::keyClick(pane->composer()->composerView()->editor(), Qt::Key_Return);
    ASSERT_EQ(f.state->messages().size(), 1);
    const QString id = f.state->messages().first().id;
    ASSERT_TRUE(f.state->isUnsent(id));
    // An unsent row's text ends with a not sent marker.
    EXPECT_TRUE(pane->messageModel()
                    ->data(pane->messageModel()->index(0))
                    .toString()
                    .endsWith(QStringLiteral("not sent")));

    std::unique_ptr<QMenu> menu(pane->messageList()->menuForRow(0));
    // An unsent message offers only Retry and Discard, not the usual actions.
    EXPECT_EQ(actionTexts(menu.get()),
              (QStringList{QStringLiteral("Retry"), QStringLiteral("Discard")}));

    // Clicking "Discard" in the row removes it.
    const QRect discard = pane->messageList()->targetRect(0, MessageRow::Target::Discard);
    ASSERT_FALSE(discard.isNull());
    QTest::mouseClick(pane->messageList()->viewport(), Qt::LeftButton, {}, discard.center());
    EXPECT_TRUE(f.state->messages().isEmpty());
}

// A direct message whose request fails (there is no server here) is kept
// as "Not sent", like a channel message, instead of vanishing.
TEST_F(ChatPaneOffline, ADirectMessageThatFailsStaysAsNotSent)
{
    DMConversation withBob;
    withBob.id = QStringLiteral("d1");
    withBob.user = StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"));
    // Selects a direct conversation with bob and no messages, so Return sends to it.
    f.state->setConversationsForTesting({withBob}, withBob, {});
    ComposerTextView *editor = pane->composer()->composerView()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("lost?"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The failure comes back asynchronously, so the test waits up to three seconds for the single
    // message to be marked unsent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return f.state->dmMessages().size() == 1 &&
                   f.state->isUnsent(f.state->dmMessages().first().id);
        },
        3000));
    QAbstractItemModel *model = pane->dmList()->model();
    EXPECT_TRUE(model->data(model->index(0, 0)).toString().endsWith(QStringLiteral("not sent")));
    // Direct rows get a menu when unsent, even though sent direct rows have none.
    std::unique_ptr<QMenu> menu(pane->dmList()->menuForRow(0));
    EXPECT_EQ(actionTexts(menu.get()),
              (QStringList{QStringLiteral("Retry"), QStringLiteral("Discard")}));

    const QRect discard = pane->dmList()->targetRect(0, MessageRow::Target::Discard);
    ASSERT_FALSE(discard.isNull());
    QTest::mouseClick(pane->dmList()->viewport(), Qt::LeftButton, {}, discard.center());
    EXPECT_TRUE(f.state->dmMessages().isEmpty());
}

TEST_F(ChatPaneOffline, NothingActsOnAMessageOnItsWay)
{
    openGeneral({});
    // The pending- prefix marks a local echo the server has not confirmed.
    Message pending = from(QStringLiteral("pending-1"), QStringLiteral("me"), QStringLiteral("x"));
    pending.reactions = {Reaction{QStringLiteral("👍"), 1, false}};
    pending.replyCount = 2;
    openGeneral({pending});
    // An echo has no menu at all.
    EXPECT_EQ(pane->messageList()->menuForRow(0), nullptr);
    const QRect chip = pane->messageList()->targetRect(0, MessageRow::Target::Reaction, 0);
    // Its reaction chip is still laid out, so a null rectangle cannot explain the missing action.
    ASSERT_FALSE(chip.isNull());
    const QRect reply = pane->messageList()->targetRect(0, MessageRow::Target::Reply);
    // Clicking the reply area of an echo must not open a thread, even with a reply count of 2.
    QTest::mouseClick(pane->messageList()->viewport(), Qt::LeftButton, {}, reply.center());
    EXPECT_FALSE(f.state->threadParent().has_value()) << "no thread opens for an echo";
}

TEST_F(ChatPaneOffline, ReplyButtonAndChipsShowOnlyWhenThereAreAny)
{
    Message none = from(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("a"));
    Message some = from(QStringLiteral("m2"), QStringLiteral("u2"), QStringLiteral("b"));
    some.replyCount = 1;
    some.reactions = {Reaction{QStringLiteral("🎉"), 3, true}};
    openGeneral({none, some});
    // A message with no replies and no reactions has no Reply or chip rectangles; one with any has
    // both.
    EXPECT_TRUE(pane->messageList()->targetRect(0, MessageRow::Target::Reply).isNull());
    EXPECT_TRUE(pane->messageList()->targetRect(0, MessageRow::Target::Reaction, 0).isNull());
    EXPECT_FALSE(pane->messageList()->targetRect(1, MessageRow::Target::Reply).isNull());
    EXPECT_FALSE(pane->messageList()->targetRect(1, MessageRow::Target::Reaction, 0).isNull());
}

TEST_F(ChatPaneOffline, TypingLineFollowsTheOpenChannel)
{
    openGeneral({});
    EXPECT_FALSE(pane->typingLine()->isVisibleTo(pane));
    // A typing event for c1, the open channel, shows the line with the username.
    f.state->handle(QStringLiteral("typing"),
                    StateFixture::json(R"({"channel_id":"c1","user_id":"u2","username":"bob"})"));
    EXPECT_TRUE(pane->typingLine()->isVisibleTo(pane));
    EXPECT_EQ(pane->typingLine()->text(), QStringLiteral("bob is typing…"));
    // Switching channels hides the line, since the event was for c1.
    f.state->selectChannel(random);
    EXPECT_FALSE(pane->typingLine()->isVisibleTo(pane));
}

TEST_F(ChatPaneOffline, VoiceChannelShowsTheVoiceAreaBesideA320PixelChat)
{
    const Channel lounge = StateFixture::channel(QStringLiteral("v1"), QStringLiteral("lounge"), 0,
                                                 QStringLiteral("voice"));
    f.state->setContentsForTesting({general, lounge}, lounge, {});
    // qWait(0) lets the layout change for the voice view settle before widths are read.
    QTest::qWait(0);
    EXPECT_TRUE(pane->isVoiceView());
    EXPECT_TRUE(pane->voicePanelSlot()->isVisibleTo(pane));
    // Beside the voice area the chat column is fixed at 320 pixels.
    EXPECT_EQ(pane->messageArea()->width(), 320);
    // Turning the voice chat off hides the message area entirely.
    pane->setShowVoiceChat(false);
    EXPECT_FALSE(pane->messageArea()->isVisibleTo(pane));

    // Joined elsewhere: a text channel keeps its message area.
    pane->setShowVoiceChat(true);
    // Joined to lounge but viewing general: the pane is a normal text view with its message area.
    f.state->setActiveVoiceChannel(lounge);
    f.state->setContentsForTesting({general, lounge}, general, {});
    EXPECT_FALSE(pane->isVoiceView());
    EXPECT_FALSE(pane->voicePanelSlot()->isVisibleTo(pane));
    EXPECT_TRUE(pane->messageArea()->isVisibleTo(pane));
}

TEST_F(ChatPaneOffline, NewLastMessageScrollsIntoViewUnlessTheReaderScrolledUp)
{
    openGeneral(many(60));
    QTest::qWait(0);
    MessageListView *list = pane->messageList();
    // A freshly opened channel starts scrolled to the bottom.
    ASSERT_TRUE(list->isAtBottom());
    f.state->handle(QStringLiteral("message.new"),
                    StateFixture::json(R"({"id":"n1","channel_id":"c1",
                        "author":{"id":"u2","username":"bob"},"content":"<p>new</p>",
                        "created_at":"2026-01-01T10:00:00Z","reply_count":0,"reactions":[]})"));
    // At the bottom, a new message scrolls down to it, and the last row ends within the viewport.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->isAtBottom(); }, 3000));
    const QRect last = list->rowRect(list->model()->rowCount() - 1);
    EXPECT_LE(last.bottom(), list->viewport()->height());

    // A reader further up stays where they are and is offered the way down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->headingForBottom(); }, 3000));
    // Scrolled to the top, the first visible row's id is recorded to prove the view does not move.
    list->verticalScrollBar()->setValue(0);
    const QString topId = list->model()->idAt(list->rowAt(0));
    f.state->handle(QStringLiteral("message.new"),
                    StateFixture::json(R"({"id":"n2","channel_id":"c1",
                        "author":{"id":"u2","username":"bob"},"content":"<p>newer</p>",
                        "created_at":"2026-01-01T10:00:00Z","reply_count":0,"reactions":[]})"));
    // Gives any scroll a new message might start 300 ms to happen before checking.
    QTest::qWait(300);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list->model()->idAt(list->rowAt(0)), topId);
    // Away from the bottom, the jump button is offered, and clicking it returns to the bottom.
    EXPECT_TRUE(list->jumpButton()->isVisible());
    QTest::mouseClick(list->jumpButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->isAtBottom(); }, 3000));
}

TEST_F(ChatPaneOffline, DirectListDoesNotScrollByItself)
{
    DMConversation dm;
    dm.id = QStringLiteral("d1");
    // The third argument "Bob" is what the header and placeholder show here, instead of the
    // username bob.
    dm.user =
        StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"), QStringLiteral("Bob"));
    QList<DMMessage> messages;
    for (int i = 0; i < 60; ++i) {
        DMMessage m;
        m.id = QStringLiteral("x%1").arg(i);
        m.conversationId = QStringLiteral("d1");
        m.author = dm.user;
        m.content = QStringLiteral("<p>dm %1</p>").arg(i);
        messages.append(m);
    }
    f.state->setConversationsForTesting({dm}, dm, messages);
    QTest::qWait(0);
    EXPECT_EQ(pane->composer()->placeholder(), QStringLiteral("Message @Bob"));
    EXPECT_EQ(pane->header()->nameLabel()->text(), QStringLiteral("Bob"));
    MessageListView *list = pane->dmList();
    // Leaves the list 200 pixels above its end, so any automatic scroll would change the value.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 200);
    const int before = list->verticalScrollBar()->value();
    f.state->handle(QStringLiteral("dm.new"),
                    StateFixture::json(R"({"id":"x99","conversation_id":"d1","deleted":false,
                        "author":{"id":"u2","username":"bob"},"content":"<p>more</p>",
                        "created_at":"2026-01-01T10:00:00Z"})"));
    QTest::qWait(300);
    // 60 messages plus the new one gives 61 rows, with the scroll position untouched.
    EXPECT_EQ(list->model()->rowCount(), 61);
    EXPECT_EQ(list->verticalScrollBar()->value(), before);
    EXPECT_EQ(list->menuForRow(0), nullptr) << "direct rows have no menu";
}

TEST_F(ChatPaneOffline, DraftsStayWithTheirChannel)
{
    openGeneral({});
    ComposerTextView *editor = pane->composer()->composerView()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("half a thought"));
    // Switching to random shows an empty composer; switching back restores the half-typed text.
    f.state->setContentsForTesting({general, random}, random, {});
    EXPECT_FALSE(pane->composer()->controller()->hasText());
    f.state->setContentsForTesting({general, random}, general, {});
    EXPECT_TRUE(pane->composer()->controller()->hasText());
    EXPECT_EQ(pane->composer()->controller()->text(), QStringLiteral("half a thought"));
}

TEST_F(ChatPaneOffline, UpInAnEmptyComposerEditsTheLastOwnMessage)
{
    // Newest of all, two own messages the server has not confirmed: one on
    // its way and one that found the socket down ("Not sent"). Neither can be
    // edited, so Up skips them.
    openGeneral(
        {from(QStringLiteral("m1"), QStringLiteral("me"), QStringLiteral("first")),
         from(QStringLiteral("m2"), QStringLiteral("me"), QStringLiteral("second")),
         from(QStringLiteral("m3"), QStringLiteral("u2"), QStringLiteral("theirs")),
         from(QStringLiteral("pending-1"), QStringLiteral("me"), QStringLiteral("on its way"))});
    ComposerTextView *editor = pane->composer()->composerView()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("lost"));
    QTest::keyClick(editor, Qt::Key_Return);
    // m1, m2, m3, pending-1 and the unsent "lost" make five.
    ASSERT_EQ(f.state->messages().size(), 5);
    ASSERT_TRUE(f.state->isUnsent(f.state->messages().last().id));
    // Up only opens the edit sheet when the composer is empty.
    ASSERT_FALSE(pane->composer()->controller()->hasText());
    QTest::keyClick(editor, Qt::Key_Up);
    ASSERT_NE(pane->editSheet(), nullptr);
    EXPECT_EQ(pane->editSheet()->message().id, QStringLiteral("m2"));
    EXPECT_EQ(pane->editSheet()->field()->toPlainText(), QStringLiteral("second"));
    pane->editSheet()->cancelButton()->click();
}

TEST_F(ChatPaneOffline, HugeFileIsRefusedWithAClearError)
{
    openGeneral({});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'x'));
    }
    // With a 1024-byte limit the 2048-byte file is refused before upload, and the error names the
    // file.
    pane->setUploadLimit(1024);
    QCoro::waitFor(pane->upload(path));
    ASSERT_TRUE(f.state->lastError().has_value());
    EXPECT_TRUE(f.state->lastError()->contains(QStringLiteral("big.bin")));
    EXPECT_FALSE(pane->pendingAttachment().has_value());
    EXPECT_FALSE(pane->attachmentRow()->isVisibleTo(pane));
}

// A message longer than the server takes is refused in the composer: it
// stays there to be shortened, and the error says the limit.
TEST_F(ChatPaneOffline, AMessageOverTheServersLimitStaysInTheComposer)
{
    openGeneral({});
    ComposerTextView *editor = pane->composer()->composerView()->editor();
    editor->setFocus();
    // 66000 characters is over the 40,000 limit the error names.
    editor->insertPlainText(QString(66000, QLatin1Char('x')));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(f.state->messages().isEmpty());
    ASSERT_TRUE(f.state->lastError().has_value());
    EXPECT_TRUE(f.state->lastError()->contains(QStringLiteral("40,000 characters")))
        << f.state->lastError()->toStdString();
    // The refused text is kept whole in the composer.
    EXPECT_EQ(pane->composer()->controller()->text().size(), 66000);

    // Shortened, it goes.
    f.state->clearLastError();
    // Select all then typing replaces the long text.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("short"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(f.state->messages().size(), 1);
    EXPECT_FALSE(f.state->lastError().has_value());
    EXPECT_FALSE(pane->composer()->controller()->hasText());
}

// Text written for one thread is not offered for sending under another; it
// comes back when its thread is opened again.
TEST_F(ChatPaneOffline, AThreadReplyDraftStaysWithItsThread)
{
    ThreadPane thread(*f.state);
    thread.show();
    const Message one = from(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("one"));
    const Message two = from(QStringLiteral("m2"), QStringLiteral("u2"), QStringLiteral("two"));
    // Opens a thread on m1 with no replies; the thread composer keeps one draft per parent.
    f.state->setThreadForTesting(one, {});
    ComposerTextView *editor = thread.composer()->composerView()->editor();
    QTest::keyClicks(editor, QStringLiteral("for one"));
    f.state->setThreadForTesting(two, {});
    EXPECT_FALSE(thread.composer()->controller()->hasText());
    QTest::keyClicks(editor, QStringLiteral("for two"));
    // Closing the thread in between must not lose either draft.
    f.state->closeThread();
    f.state->setThreadForTesting(one, {});
    EXPECT_EQ(thread.composer()->controller()->text(), QStringLiteral("for one"));
    f.state->setThreadForTesting(two, {});
    EXPECT_EQ(thread.composer()->controller()->text(), QStringLiteral("for two"));
}

// With no channel to send to (a workspace without text channels), Return
// keeps the text and says why.
TEST_F(ChatPaneOffline, WithoutAChannelReturnKeepsTheTextAndSaysWhy)
{
    // No channels and no selection: there is nowhere to send.
    f.state->setContentsForTesting({}, std::nullopt, {});
    ComposerTextView *editor = pane->composer()->composerView()->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("anyone?"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The text stays in the composer and the error says there is no channel.
    EXPECT_EQ(pane->composer()->controller()->text(), QStringLiteral("anyone?"));
    ASSERT_TRUE(f.state->lastError().has_value());
    EXPECT_TRUE(f.state->lastError()->contains(QStringLiteral("no channel")))
        << f.state->lastError()->toStdString();
}

// A reply typed in the thread signals typing in the thread's channel, not to
// the conversation open beside it.
TEST_F(ChatPaneOffline, TypingInAThreadGoesToTheThreadsChannel)
{
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, read back through serverPort.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QJsonObject> frames;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        QWebSocket *peer = server.nextPendingConnection();
        peer->setParent(&server);
        // The client sends JSON in binary frames; each one is parsed and kept.
        QObject::connect(peer, &QWebSocket::binaryMessageReceived, [&](const QByteArray &frame) {
            frames.append(QJsonDocument::fromJson(frame).object());
        });
    });
    f.session.serverURL = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // The realtime client is started against the local socket server and must connect before
    // typing.
    f.state->ws().start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->ws().isConnected(); }, 5000));
    openGeneral({});
    DMConversation withBob;
    withBob.id = QStringLiteral("d1");
    withBob.user = StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"));
    f.state->setConversationsForTesting({withBob}, withBob, {});
    Message parent = from(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("one"));
    // The thread's parent is in c7, distinct from the open channel c1 and the open conversation
    // d1.
    parent.channelId = QStringLiteral("c7");
    ThreadPane thread(*f.state);
    thread.show();
    f.state->setThreadForTesting(parent, {});
    QTest::keyClicks(thread.composer()->composerView()->editor(), QStringLiteral("r"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty(); }, 5000));
    EXPECT_EQ(frames.first().value(QStringLiteral("type")).toString(),
              QStringLiteral("typing.start"));
    // The typing.start frame carries the thread's channel c7 in its d object.
    EXPECT_EQ(frames.first()[QStringLiteral("d")][QStringLiteral("channel_id")].toString(),
              QStringLiteral("c7"));
}

// Opening another thread shows its message at once and its replies loading;
// the previous thread's replies never show under it, even when loading fails.
TEST_F(ChatPaneOffline, AnotherThreadShowsItsMessageAndLoadsItsOwnReplies)
{
    FakeHttpServer http;
    // The API client talks to the fake server; m1's thread returns one reply, while m2's is held
    // open.
    f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
    http.route("GET", QStringLiteral("/api/v1/messages/m1/thread"),
               FakeHttpResponse::json(200, R"([{"id":"r1","channel_id":"c1","parent_id":"m1",
                   "author":{"id":"u3","username":"cy"},"content":"<p>reply</p>",
                   "created_at":"2026-01-01T10:00:00Z","reply_count":0,"reactions":[]}])"));
    http.route("GET", QStringLiteral("/api/v1/messages/m2/thread"), FakeHttpResponse::held());
    ThreadPane thread(*f.state);
    thread.show();
    QCoro::waitFor(f.state->openThread(
        from(QStringLiteral("m1"), QStringLiteral("u2"), QStringLiteral("a &lt;b&gt;c"))));
    ASSERT_EQ(thread.model()->rowCount(), 1);
    EXPECT_EQ(thread.parentAuthor()->text(), QStringLiteral("u2name"));
    // Shown as plain text with the entities decoded, so a <b> appears literally and is not bold.
    EXPECT_EQ(thread.parentText()->text(), QStringLiteral("a <b>c"));
    EXPECT_EQ(thread.parentText()->textFormat(), Qt::PlainText);

    // Not awaited yet: while m2's request is held, the pane already shows the new parent, no rows
    // and the loading band.
    auto second = f.state->openThread(
        from(QStringLiteral("m2"), QStringLiteral("u2"), QStringLiteral("second")));
    EXPECT_EQ(thread.model()->rowCount(), 0);
    EXPECT_EQ(thread.list()->topBand(), QStringLiteral("Loading replies…"));
    EXPECT_EQ(thread.parentText()->text(), QStringLiteral("second"));
    // The held request must be waiting before it is released with an error.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 3000));
    http.release(FakeHttpResponse::json(500, R"({"error":"down"})"));
    QCoro::waitFor(std::move(second));
    // After the 500 the pane keeps zero rows, so m1's reply never appears under m2, and the band
    // reports the failure.
    EXPECT_EQ(thread.model()->rowCount(), 0);
    EXPECT_EQ(thread.list()->topBand(), QStringLiteral("The replies could not be loaded."));
}

} // namespace
