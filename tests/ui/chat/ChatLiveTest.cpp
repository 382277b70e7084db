/*
 * Signs in two users, alice and bob, against the local server through LiveFixture and gives each a
 * Window with a ChatPane and a ThreadPane side by side. The tests act only through the widgets:
 * typing with Return, clicking row targets and triggering menu actions. eventually waits for each
 * change to reach the other user over the network. Together they cover channel messages,
 * reactions, threads, direct messages, an image that is uploaded, shown and opened, and the unread
 * divider.
 */
#include "app/FileCredentials.h"
#include "app/UpdateChecker.h"
#include "core/APIClient.h"
#include "state/LiveFixture.h"
#include "text/ComposerBar.h"
#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"
#include "ui/chat/AttachmentDownloads.h"
#include "ui/chat/AttachmentRow.h"
#include "ui/chat/ChatPane.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/ThreadPane.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

// Two people, each with a chat pane and a thread pane in their own window,
// against the local server.

namespace {

// One user's window; its members are declared in this order so updates exists before the pane
// initializer passes it on.
struct Window {
    // The panes are parented to host by the layout and deleted with it; pane and thread are plain
    // pointers.
    explicit Window(AppState &state)
        : pane(new ChatPane(state, updates)), thread(new ThreadPane(state))
    {
        auto *row = new QHBoxLayout(&host);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The chat pane takes the stretch, so it gets whatever the 340-pixel thread pane leaves of
        // the 1100-pixel width.
        row->addWidget(pane, 1);
        row->addWidget(thread);
        thread->setFixedWidth(340);
        host.resize(1100, 700);
        host.show();
    }

    // Clicks into the composer's editor, types the text, then sends with Return; with empty text
    // only Return is pressed, which sends a pending attachment on its own.
    void type(ComposerBar *composer, const QString &text)
    {
        ComposerTextView *editor = composer->composerView()->editor();
        editor->setFocus();
        if (!text.isEmpty())
            QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    QWidget host;
    ChatPane *pane;
    ThreadPane *thread;
};

// Returns the first action whose label matches exactly, or nullptr when none does.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

class ChatLive : public LiveFixture {};

TEST_F(ChatLive, TwoPeopleChatReactReplyAndSeeEachOtherLive)
{
    // Both users must be signed in before any window is built; the test stops if either is not.
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    Window a(**alice), b(**bob);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.host));
    MessageListModel *aliceRows = a.pane->messageModel();
    MessageListModel *bobRows = b.pane->messageModel();

    // Typed and sent with Return; the other side sees it appear.
    a.type(a.pane->composer(), QStringLiteral("hello bob"));
    // The sender's row appears at once, before the server answers.
    ASSERT_EQ(aliceRows->rowCount(), 1);
    ASSERT_TRUE(eventually([&] { return bobRows->rowCount() == 1; }));
    // A row keeps an id starting with pending- until the server confirms it, then takes the
    // server's id, which must equal the one bob received.
    EXPECT_TRUE(
        eventually([&] { return !aliceRows->idAt(0).startsWith(QStringLiteral("pending-")); }));
    EXPECT_EQ(bobRows->idAt(0), aliceRows->idAt(0));
    EXPECT_TRUE(bobRows->data(bobRows->index(0)).toString().endsWith(QStringLiteral("hello bob")));

    // Bob reacts from the menu; Alice adds hers by clicking the chip.
    std::unique_ptr<QMenu> menu(b.pane->messageList()->menuForRow(0));
    ASSERT_TRUE(menu);
    // Reactions live in a submenu under Add reaction.
    QMenu *reactions = actionNamed(menu.get(), QStringLiteral("Add reaction"))->menu();
    actionNamed(reactions, QStringLiteral("👍"))->trigger();
    ASSERT_TRUE(eventually([&] { return aliceRows->content(0).reactions.size() == 1; }));
    // Index 0 is the first reaction chip on row 0; clicking it adds alice's reaction to the same
    // emoji, so bob sees a count of 2.
    const QRect chip = a.pane->messageList()->targetRect(0, MessageRow::Target::Reaction, 0);
    ASSERT_FALSE(chip.isNull());
    QTest::mouseClick(a.pane->messageList()->viewport(), Qt::LeftButton, {}, chip.center());
    ASSERT_TRUE(eventually([&] {
        return !bobRows->content(0).reactions.isEmpty() &&
               bobRows->content(0).reactions[0].count == 2;
    }));

    // Bob replies in a thread; Alice sees the count and opens it with a click.
    actionNamed(menu.get(), QStringLiteral("Reply in thread"))->trigger();
    // Reply in thread opens the thread in bob's state; the thread composer is used only once that
    // has happened.
    ASSERT_TRUE(eventually([&] { return (*bob)->threadParent().has_value(); }));
    b.type(b.thread->composer(), QStringLiteral("in the thread"));
    // The reply count on the parent is pushed to alice live.
    ASSERT_TRUE(eventually([&] { return aliceRows->content(0).replyCount == 1; }));
    const QRect reply = a.pane->messageList()->targetRect(0, MessageRow::Target::Reply);
    ASSERT_FALSE(reply.isNull());
    QTest::mouseClick(a.pane->messageList()->viewport(), Qt::LeftButton, {}, reply.center());
    // The thread pane's rows are scanned because the reply's position among them is not fixed.
    ASSERT_TRUE(eventually([&] {
        for (int row = 0; row < a.thread->model()->rowCount(); ++row)
            if (a.thread->model()->content(row).content.contains(QStringLiteral("in the thread")))
                return true;
        return false;
    }));
    // Closing empties the thread.
    QTest::mouseClick(a.thread->closeButton(), Qt::LeftButton);
    // Closing both clears the state's thread parent and empties the pane's model.
    EXPECT_FALSE((*alice)->threadParent().has_value());
    EXPECT_EQ(a.thread->model()->rowCount(), 0);
}

TEST_F(ChatLive, DirectMessagesAndAnImageArriveLive)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    Window a(**alice), b(**bob);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.host));

    // A direct message, opened on both sides, then one more arriving live.
    QCoro::waitFor((*alice)->openDm(bob->userId));
    ASSERT_TRUE((*alice)->isDmActive());
    // The placeholder names the other user of the direct message.
    EXPECT_EQ(a.pane->composer()->placeholder(), QStringLiteral("Message @bob"));
    a.type(a.pane->composer(), QStringLiteral("psst"));
    // Alice's row shows at once as pending; Bob can read it once the server has it.
    ASSERT_TRUE(eventually([&] {
        // The row must exist and no longer be pending, so the server has stored it before bob
        // looks.
        auto *rows = a.pane->dmList()->model();
        return rows->rowCount() == 1 && !rows->content(0).isPending();
    }));
    // Bob loads the conversations of his current workspace summary and opens the first, which is
    // the one with alice.
    QCoro::waitFor((*bob)->loadConversations((*bob)->currentSummary()->id));
    ASSERT_FALSE((*bob)->conversations().isEmpty());
    QCoro::waitFor((*bob)->openDm((*bob)->conversations().first()));
    ASSERT_TRUE(eventually([&] { return b.pane->dmList()->model()->rowCount() == 1; }));
    a.type(a.pane->composer(), QStringLiteral("again"));
    // A second message arrives while bob's conversation is already open.
    ASSERT_TRUE(eventually([&] { return b.pane->dmList()->model()->rowCount() == 2; }));
    EXPECT_TRUE(b.pane->dmList()->model()->content(1).content.contains(QStringLiteral("again")));

    // Back in the channel, Alice attaches a JPEG: it goes up as PNG and is
    // sent alone; Bob's row shows the picture at its fitted size, fetched
    // with the token of his own server in a header, as his window sets it up.
    FileCredentials::setProvider(
        [state = bob->state.get()](const QUrl &url) { return state->fileAuthorization(url); });
    QCoro::waitFor((*alice)->selectChannel(*channelNamed(**alice, QStringLiteral("general"))));
    QCoro::waitFor((*bob)->selectChannel(*channelNamed(**bob, QStringLiteral("general"))));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snap.jpg"));
    {
        // A 60×30 image, saved as JPEG so the upload path has to convert it.
        QImage image(60, 30, QImage::Format_RGB32);
        image.fill(Qt::blue);
        ASSERT_TRUE(image.save(path, "JPEG"));
    }
    // upload leaves the file as the pane's pending attachment; the error is printed if it does
    // not.
    QCoro::waitFor(a.pane->upload(path));
    ASSERT_TRUE(a.pane->pendingAttachment().has_value())
        << (*alice)->lastError().value_or(QString()).toStdString();
    // The JPEG is sent as PNG, with name and content type changed to match.
    EXPECT_EQ(a.pane->pendingAttachment()->filename, QStringLiteral("snap.png"));
    EXPECT_EQ(a.pane->pendingAttachment()->contentType, QStringLiteral("image/png"));
    EXPECT_TRUE(a.pane->attachmentRow()->isVisibleTo(a.pane));
    // Sending clears the pending attachment and hides its row.
    a.type(a.pane->composer(), QString()); // empty text, the file alone
    EXPECT_FALSE(a.pane->pendingAttachment().has_value());
    EXPECT_FALSE(a.pane->attachmentRow()->isVisibleTo(a.pane));
    MessageListModel *bobRows = b.pane->messageModel();
    ASSERT_TRUE(eventually([&] { return bobRows->rowCount() == 1; }));
    ASSERT_TRUE(bobRows->content(0).attachment.has_value());
    EXPECT_EQ(bobRows->content(0).attachment->filename, QStringLiteral("snap.png"));
    // Worked example: 60×30 fitted into 420×280 is limited by width, scaled by 7, so the rectangle
    // becomes 420×210 once the image has loaded.
    EXPECT_TRUE(eventually([&] {
        return b.pane->messageList()->targetRect(0, MessageRow::Target::Attachment).size() ==
               QSize(420, 210);
    })) << "the picture loads with the token of Bob's own server and is fitted in 420 × 280";

    // Bob opens it: the program downloads it and hands over only the local copy.
    AttachmentDownloads *downloads = b.pane->messageList()->downloads();
    // Bob's copies go under the temporary directory, and opening is recorded instead of launching
    // a program.
    downloads->setPrivateRoot(dir.filePath(QStringLiteral("bob-cache")));
    QList<QUrl> opened;
    downloads->openLocalFile = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    const QRect picture = b.pane->messageList()->targetRect(0, MessageRow::Target::Attachment);
    QTest::mouseClick(b.pane->messageList()->viewport(), Qt::LeftButton, {}, picture.center());
    ASSERT_TRUE(eventually([&] { return !opened.isEmpty(); }));
    ASSERT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(QFileInfo(opened[0].toLocalFile()).fileName(), QStringLiteral("snap.png"));
    QFile copy(opened[0].toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The local copy begins with the PNG file signature, so it is the uploaded image itself.
    EXPECT_TRUE(copy.readAll().startsWith("\x89PNG"));
    // Clears the global provider so it cannot reach into later tests.
    FileCredentials::setProvider({});
}

TEST_F(ChatLive, UnreadMessagesOpenUnderADivider)
{
    // A second channel is created before sign-in so both users see it.
    createChannel(QStringLiteral("random"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    Window b(**bob);
    (*alice)->sendMessage(QStringLiteral("<p>seen</p>"), QStringLiteral("seen"), std::nullopt);
    // Bob is in general when "seen" arrives, so it counts as read.
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().size() == 1; }));
    // Bob moves to random, so the next two messages in general count as unread.
    QCoro::waitFor((*bob)->selectChannel(*channelNamed(**bob, QStringLiteral("random"))));
    const QString general = channelNamed(**bob, QStringLiteral("general"))->id;
    for (const char *text : {"one", "two"})
        (*alice)->sendMessage(QStringLiteral("<p>%1</p>").arg(QLatin1String(text)),
                              QString::fromLatin1(text), std::nullopt);
    // The unread count is kept per channel id.
    ASSERT_TRUE(eventually([&] { return (*bob)->unread().value(general) == 2; }));
    QCoro::waitFor((*bob)->selectChannel(*channelNamed(**bob, QStringLiteral("general"))));
    ASSERT_EQ(b.pane->messageModel()->rowCount(), 3);
    // Row 0 holds "seen", rows 1 and 2 hold "one" and "two", so the divider sits at row 1, above
    // the first unread.
    EXPECT_EQ(b.pane->messageModel()->dividerRow(), 1);
}

} // namespace
