/*
 * Exercises live chat between signed-in users through AppState against a running server: channel
 * messages with echoes, unread and mention counters with notifications, edits, reactions,
 * deletions, thread replies, direct messages, typing indicators and socket reconnection. Actions
 * are taken on one user's state, and their effects on the other's are awaited with eventually().
 * Tests that depend on elapsed time pass a ManualClock to ready(), so that expiry and reconnect
 * delays happen only when clock.advance() is called.
 */
#include "LiveFixture.h"
#include "ManualClock.h"

using namespace std::chrono_literals;

namespace {

using LiveChat = LiveFixture;

TEST_F(LiveChat, MessagesFlowBetweenTwoUsers)
{
    // The channel is created before sign-in so that both users have it in their channel lists.
    const QString random = createChannel(QStringLiteral("random"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    ASSERT_EQ((*alice)->currentChannel()->name, QStringLiteral("general"));

    // Echo replaced in place; the other user in the same channel sees it appended.
    (*alice)->sendMessage(QStringLiteral("<p>hello bob</p>"), QStringLiteral("hello bob"),
                          std::nullopt);
    // The echo is in the list straight after sendMessage returns, before the server has answered.
    ASSERT_EQ((*alice)->messages().size(), 1);
    EXPECT_TRUE((*alice)->messages().first().id.startsWith(QStringLiteral("pending-")));
    // The echo is replaced in place rather than joined by a second copy, so the list still holds
    // exactly one message afterwards.
    ASSERT_TRUE(eventually(
        [&] { return !(*alice)->messages().first().id.startsWith(QStringLiteral("pending-")); }));
    EXPECT_EQ((*alice)->messages().size(), 1);
    EXPECT_EQ((*alice)->messages().first().content, QStringLiteral("<p>hello bob</p>"));
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().size() == 1; }));
    EXPECT_EQ((*bob)->messages().first().id, (*alice)->messages().first().id);
    // notifier.entries records each notification raised for this user.
    EXPECT_TRUE(bob->notifier.entries.isEmpty()) << "no notification for the open channel";

    // Bob moves to another channel: a mention in general counts and notifies.
    QCoro::waitFor((*bob)->selectChannel(*channelNamed(**bob, QStringLiteral("random"))));
    ASSERT_EQ((*bob)->currentChannel()->id, random);
    // The mention is a span whose data-id is bob's user id; the plain-text argument becomes the
    // notification body checked below.
    const QString mention =
        QStringLiteral("<p><span data-id=\"%1\">@bob</span> look &amp; see</p>").arg(bob->userId);
    (*alice)->sendMessage(mention, QStringLiteral("@bob look & see"), std::nullopt);
    const QString general = (*alice)->currentChannel()->id;
    // The unread and mention counters are keyed by channel id.
    ASSERT_TRUE(eventually([&] { return (*bob)->unread().value(general) == 1; }));
    EXPECT_EQ((*bob)->mentionUnread().value(general), 1);
    ASSERT_EQ(bob->notifier.entries.size(), 1);
    EXPECT_EQ(bob->notifier.entries[0].title, QStringLiteral("alice in #general"));
    EXPECT_EQ(bob->notifier.entries[0].body, QStringLiteral("@bob look & see"));

    // Opening the channel clears both counters.
    QCoro::waitFor((*bob)->selectChannel(*channelNamed(**bob, QStringLiteral("general"))));
    // The -1 default makes a missing key fail the check, instead of passing as a default 0.
    EXPECT_EQ((*bob)->unread().value(general, -1), 0);
    EXPECT_EQ((*bob)->mentionUnread().value(general, -1), 0);
    // Opening general loads both messages sent there, including the one from while bob was away.
    EXPECT_EQ((*bob)->messages().size(), 2);
}

TEST_F(LiveChat, EditsReactionsAndDeletions)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    (*alice)->sendMessage(QStringLiteral("<p>draft</p>"), QStringLiteral("draft"), std::nullopt);
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().size() == 1; }));
    // A copy of the message as bob sees it; its id is the same one alice holds, so alice can edit
    // through it.
    const Message sent = (*bob)->messages().first();

    (*alice)->editMessage(sent, QStringLiteral("<p>final</p>"));
    ASSERT_TRUE(eventually(
        [&] { return (*bob)->messages().first().content == QStringLiteral("<p>final</p>"); }));
    EXPECT_TRUE((*bob)->messages().first().editedAt.has_value());

    (*bob)->toggleReaction((*bob)->messages().first(), QStringLiteral("👍"));
    ASSERT_TRUE(eventually([&] { return !(*bob)->messages().first().reactions.isEmpty(); }));
    const Reaction mine = (*bob)->messages().first().reactions.first();
    EXPECT_EQ(mine.emoji, QStringLiteral("👍"));
    EXPECT_EQ(mine.count, 1);
    // hasMine is true only in the reacting user's view; alice sees the same reaction with hasMine
    // false.
    EXPECT_TRUE(mine.hasMine);
    ASSERT_TRUE(eventually([&] { return !(*alice)->messages().first().reactions.isEmpty(); }));
    EXPECT_FALSE((*alice)->messages().first().reactions.first().hasMine);

    // Toggling again removes it, since the user has given it.
    (*bob)->toggleReaction((*bob)->messages().first(), QStringLiteral("👍"));
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().first().reactions.isEmpty(); }));

    (*alice)->deleteMessage((*alice)->messages().first());
    // Deleting the message removes it from the other user's list as well as the author's.
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().isEmpty(); }));
    EXPECT_TRUE(eventually([&] { return (*alice)->messages().isEmpty(); }));
}

TEST_F(LiveChat, ThreadRepliesReplaceTheirEchoes)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    (*alice)->sendMessage(QStringLiteral("<p>topic</p>"), QStringLiteral("topic"), std::nullopt);
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().size() == 1; }));
    const Message parent = (*bob)->messages().first();
    QCoro::waitFor((*alice)->openThread(parent));
    QCoro::waitFor((*bob)->openThread(parent));
    // The server's thread list may start with the parent itself.
    const qsizetype base = (*bob)->threadMessages().size();
    ASSERT_EQ((*alice)->threadMessages().size(), base);

    QCoro::waitFor(
        (*bob)->sendThreadReply(QStringLiteral("<p>reply</p>"), QStringLiteral("reply")));
    // The echo is appended as soon as the awaited call returns; replacing it must keep the count
    // at base + 1.
    ASSERT_EQ((*bob)->threadMessages().size(), base + 1);
    ASSERT_TRUE(eventually([&] {
        return !(*bob)->threadMessages().last().id.startsWith(QStringLiteral("pending-"));
    }));
    EXPECT_EQ((*bob)->threadMessages().size(), base + 1);
    ASSERT_TRUE(eventually([&] { return (*alice)->threadMessages().size() == base + 1; }));
    EXPECT_EQ((*alice)->threadMessages().last().id, (*bob)->threadMessages().last().id);
    EXPECT_EQ((*alice)->threadMessages().last().parentId, parent.id);
    // The channel list keeps only the parent.
    EXPECT_EQ((*alice)->messages().size(), 1);

    // Reopening the thread loads the stored reply.
    QCoro::waitFor((*alice)->openThread(parent));
    // Reopening the thread loads it from the server, so the count confirms the reply was stored.
    EXPECT_EQ((*alice)->threadMessages().size(), base + 1);
}

TEST_F(LiveChat, DirectMessagesWithoutDuplicates)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    // openDm by user id makes the DM view active and adds the conversation to the list.
    QCoro::waitFor((*alice)->openDm(bob->userId));
    ASSERT_TRUE((*alice)->isDmActive());
    ASSERT_EQ((*alice)->conversations().size(), 1);
    // Opening it again does not add a second entry.
    QCoro::waitFor((*alice)->openDm(bob->userId));
    EXPECT_EQ((*alice)->conversations().size(), 1);

    // The REST answer and the "dm.new" event race; the message appears once.
    QCoro::waitFor(
        (*alice)->sendDm(QStringLiteral("<p>psst</p>"), QStringLiteral("psst"), std::nullopt));
    // The awaited send has already put the message in the list, before the event for it arrives.
    ASSERT_EQ((*alice)->dmMessages().size(), 1);
    // The fixed wait gives the event loop time to deliver the event, so a duplicate would show up
    // in the count.
    QTest::qWait(200); // room for the event to arrive after the answer
    EXPECT_EQ((*alice)->dmMessages().size(), 1);
    // The sender's own message does not count as unread in her active conversation.
    EXPECT_EQ((*alice)->dmUnread().value((*alice)->activeConversation()->id), 0);

    // Bob has no conversation open: counted and notified.
    const QString conversation = (*alice)->activeConversation()->id;
    ASSERT_TRUE(eventually([&] { return (*bob)->dmUnread().value(conversation) == 1; }));
    ASSERT_EQ(bob->notifier.entries.size(), 1);
    EXPECT_EQ(bob->notifier.entries[0].title, QStringLiteral("DM from alice"));
    EXPECT_EQ(bob->notifier.entries[0].body, QStringLiteral("psst"));

    // Bob loads the conversations for his current workspace before opening the one alice started.
    QCoro::waitFor((*bob)->loadConversations((*bob)->currentSummary()->id));
    ASSERT_EQ((*bob)->conversations().size(), 1);
    QCoro::waitFor((*bob)->openDm((*bob)->conversations().first()));
    // Opening the conversation resets its unread count to zero.
    EXPECT_EQ((*bob)->dmUnread().value(conversation), 0);
    ASSERT_EQ((*bob)->dmMessages().size(), 1);
    EXPECT_EQ((*bob)->dmMessages().first().content, QStringLiteral("<p>psst</p>"));

    // Selecting a channel leaves the conversation.
    QCoro::waitFor((*bob)->selectChannel(*(*bob)->currentChannel()));
    // Selecting a channel, even the one already current, leaves the DM view.
    EXPECT_FALSE((*bob)->isDmActive());
}

TEST_F(LiveChat, TypingShowsAndExpires)
{
    // Only alice's state gets the manual clock, so only her typing expiry is driven by advance();
    // bob uses the default.
    ManualClock clock; // alice's: drives the expiry
    auto alice = ready(QStringLiteral("alice@example.com"), &clock);
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    (*bob)->sendTyping();
    ASSERT_TRUE(eventually([&] { return !(*alice)->typingUsers().isEmpty(); }));
    EXPECT_EQ((*alice)->typingLabel(), QStringLiteral("bob is typing\u2026"));
    EXPECT_TRUE((*bob)->typingUsers().isEmpty()) << "the user's own typing is not shown";
    // One millisecond short of kTypingExpiry, the entry is still shown; at the full expiry it is
    // gone. Expiry therefore happens once the full interval has elapsed.
    clock.advance(AppState::kTypingExpiry - 1ms);
    EXPECT_FALSE((*alice)->typingUsers().isEmpty());
    clock.advance(1ms);
    EXPECT_TRUE((*alice)->typingUsers().isEmpty());
}

TEST_F(LiveChat, SocketReconnectsAfterServerRestart)
{
    // Both states share one clock, so a single advance() drives both reconnect timers.
    ManualClock clock; // drives the reconnect delay
    auto alice = ready(QStringLiteral("alice@example.com"), &clock);
    auto bob = ready(QStringLiteral("bob@example.com"), &clock);
    ASSERT_TRUE(alice && bob);
    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(eventually(
        [&] { return !(*alice)->ws().isConnected() && !(*bob)->ws().isConnected(); }, 10000));
    // The next attempt comes 3 seconds after the drop, not before.
    clock.advance(WSClient::kReconnectDelay - 1ms);
    EXPECT_FALSE((*alice)->ws().isConnected());
    clock.advance(1ms);
    EXPECT_TRUE((*alice)->ws().isConnected() && (*bob)->ws().isConnected());
    // Events flow again once the server has taken both sockets in.
    const QString general = (*alice)->currentChannel()->id;
    // Messages sent before the server has registered the new sockets may not reach bob, so alice
    // resends until one arrives; attempts spaces out the resends.
    int attempts = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if ((*bob)->messages().size() >= 1)
                return true;
            if (attempts++ % 20 == 0) // one message per second until it arrives
                (*alice)->sendMessage(QStringLiteral("<p>back</p>"), QStringLiteral("back"),
                                      std::nullopt);
            return false;
        },
        10000));
    // The message arrives in general, which bob still has open after the reconnect.
    EXPECT_EQ((*bob)->messages().first().channelId, general);
    EXPECT_TRUE((*alice)->ws().isConnected() && (*bob)->ws().isConnected());
}

} // namespace
