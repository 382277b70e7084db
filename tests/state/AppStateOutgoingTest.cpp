/*
 * Tests what AppState puts on the socket when the user writes, edits, reacts or types, and what it
 * shows meanwhile. Each test drives `f.state` and reads what the peer received through `sent()`,
 * comparing it with `frame(...)` JSON. `f.clock` is advanced by hand for the typing throttle and
 * the echo timeout. `closeServer()` and `reopenServer()` take the socket down and bring it back.
 * `echoBack` plays the server's reply to the user's own message.
 */
#include "SocketPeerFixture.h"

using namespace std::chrono_literals;

namespace {

// Adds nothing to the fixture; every test shares its `f.state`, its fake clock and the peer
// sockets behind `sent()`.
class Outgoing : public SocketPeerFixture {};

TEST_F(Outgoing, MessageGoesOutWithAPendingEcho)
{
    // The first argument is the HTML that is stored and sent, the second its plain text, and the
    // third an optional attachment.
    f.state->sendMessage(QStringLiteral("<p>hi</p>"), QStringLiteral("hi"), std::nullopt);
    ASSERT_EQ(f.state->messages().size(), 1);
    const Message echo = f.state->messages().first();
    // The row is shown before the server answers, under a local "pending-" id; later tests show
    // the server's echo replacing it.
    EXPECT_TRUE(echo.id.startsWith(QStringLiteral("pending-")));
    EXPECT_EQ(echo.content, QStringLiteral("<p>hi</p>"));
    EXPECT_EQ(
        sent(),
        QList<QJsonObject>{frame(
            R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>hi</p>"}})", echo.id)});
}

TEST_F(Outgoing, AttachmentWithoutTextSendsEmptyContent)
{
    const UploadedFile file{QStringLiteral("/files/p.png"), QStringLiteral("p.png"),
                            QStringLiteral("image/png"), 10};
    // The plain text " \n" is blank, so the frame carries content "", while the local row keeps
    // the HTML; the attachment alone makes the message worth sending.
    f.state->sendMessage(QStringLiteral("<p><br/></p>"), QStringLiteral(" \n"), file);
    ASSERT_EQ(f.state->messages().size(), 1);
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p><br/></p>"));
    EXPECT_TRUE(f.state->messages().first().attachment.has_value());
    EXPECT_EQ(
        sent(),
        QList<QJsonObject>{frame(
            R"({"type":"message.send","d":{"channel_id":"c1","content":"","attachment_url":"/files/p.png","attachment_name":"p.png","attachment_type":"image/png"}})",
            f.state->messages().first().id)});
}

TEST_F(Outgoing, BlankMessageIsNotSent)
{
    // Blank plain text with no attachment is dropped.
    f.state->sendMessage(QStringLiteral("<p> </p>"), QStringLiteral("  \n\t"), std::nullopt);
    // With no current channel, even the non-blank message that follows has nowhere to go, so
    // nothing is added and nothing is sent.
    f.state->setContentsForTesting({}, std::nullopt, {});
    f.state->sendMessage(QStringLiteral("<p>x</p>"), QStringLiteral("x"), std::nullopt);
    EXPECT_TRUE(f.state->messages().isEmpty());
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(Outgoing, ThreadReplyCarriesItsParent)
{
    Message parent = StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                                           StateFixture::author("bob", "bob"), QStringLiteral("x"));
    // The reply takes `parent_id` from the open thread's parent "m1". Its pending row goes only to
    // `threadMessages()`, and the channel list is left empty.
    f.state->setThreadForTesting(parent, {});
    QCoro::waitFor(f.state->sendThreadReply(QStringLiteral("<p>re</p>"), QStringLiteral("re")));
    ASSERT_EQ(f.state->threadMessages().size(), 1);
    EXPECT_EQ(f.state->threadMessages().first().parentId, QStringLiteral("m1"));
    EXPECT_TRUE(f.state->messages().isEmpty());
    EXPECT_EQ(
        sent(),
        QList<QJsonObject>{frame(
            R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>re</p>","parent_id":"m1"}})",
            f.state->threadMessages().first().id)});
}

TEST_F(Outgoing, ThreadReplyNeedsAChannel)
{
    // A thread is open, but with no current channel the reply is neither kept nor sent.
    f.state->setContentsForTesting({}, std::nullopt, {});
    f.state->setThreadForTesting(StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                                                       StateFixture::author("b", "b"), {}),
                                 {});
    QCoro::waitFor(f.state->sendThreadReply(QStringLiteral("<p>re</p>"), QStringLiteral("re")));
    EXPECT_TRUE(f.state->threadMessages().isEmpty());
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(Outgoing, EditDeleteAndReactionsChangeNothingLocally)
{
    Message m = StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                                      StateFixture::author("bob", "bob"), QStringLiteral("x"));
    // The third field decides the toggle: 👍 with true gives `reaction.remove`, 🎉 with false gives
    // `reaction.add`, and 🚀, absent, also gives `reaction.add`.
    m.reactions = {Reaction{QStringLiteral("👍"), 2, true}, Reaction{QStringLiteral("🎉"), 1, false}};
    f.state->setContentsForTesting({}, StateFixture::channel("c1", "general"), {m});
    f.state->editMessage(m, QStringLiteral("<p>y</p>"));
    f.state->deleteMessage(m);
    f.state->toggleReaction(m, QStringLiteral("👍"));
    f.state->toggleReaction(m, QStringLiteral("🎉"));
    f.state->toggleReaction(m, QStringLiteral("🚀"));
    // The list stays exactly as set, because none of these operations changes the row before the
    // server's events arrive.
    EXPECT_EQ(f.state->messages(), QList<Message>{m});
    // Each carries a nonce of its own, by which the server names a refusal.
    QStringList nonces;
    // `withoutNonces` strips each frame's nonce into `nonces`, so the frames compare by content
    // alone.
    EXPECT_EQ(withoutNonces(sent(), &nonces),
              (QList<QJsonObject>{
                  frame(R"({"type":"message.edit","d":{"message_id":"m1","content":"<p>y</p>"}})"),
                  frame(R"({"type":"message.delete","d":{"message_id":"m1"}})"),
                  frame(R"({"type":"reaction.remove","d":{"message_id":"m1","emoji":"👍"}})"),
                  frame(R"({"type":"reaction.add","d":{"message_id":"m1","emoji":"🎉"}})"),
                  frame(R"({"type":"reaction.add","d":{"message_id":"m1","emoji":"🚀"}})")}));
    // Five frames carry five distinct nonces, none of them empty.
    EXPECT_EQ(QSet<QString>(nonces.begin(), nonces.end()).size(), 5);
    EXPECT_FALSE(nonces.contains(QString()));
}

TEST_F(Outgoing, TypingIsThrottledToOneSignalPerTwoSeconds)
{
    // Trace: the call at t=0 sends; t=500 ms is throttled; t=2000 ms, exactly 2 s later, is still
    // throttled; t=2100 ms sends. The window is therefore counted from the last signal actually
    // sent, not from the throttled calls.
    f.state->sendTyping();
    f.clock.advance(500ms);
    f.state->sendTyping();
    f.clock.advance(1500ms); // exactly 2 s after the first: still throttled
    f.state->sendTyping();
    f.clock.advance(100ms);
    f.state->sendTyping();
    EXPECT_EQ(sent(),
              (QList<QJsonObject>{frame(R"({"type":"typing.start","d":{"channel_id":"c1"}})"),
                                  frame(R"({"type":"typing.start","d":{"channel_id":"c1"}})")}));
}

TEST_F(Outgoing, TypingInAnOpenConversationWins)
{
    DMConversation conversation{
        QStringLiteral("d1"), StateFixture::author("bob", "bob"), QStringLiteral("t"), {}};
    f.state->setConversationsForTesting({conversation}, conversation, {});
    // Channel c1 from the fixture is current as well, yet the open conversation gets
    // `dm.typing.start`.
    f.state->sendTyping();
    f.clock.advance(3s);
    f.state->setConversationsForTesting({conversation}, std::nullopt, {});
    f.state->setContentsForTesting({}, std::nullopt, {});
    f.state->sendTyping(); // nothing open: the throttle still counts it
    f.clock.advance(1s);
    f.state->setContentsForTesting({}, StateFixture::channel("c1", "general"), {});
    // This call comes 1 s after the counted call at 3 s, so it falls inside the 2 s window and
    // nothing goes out for c1.
    f.state->sendTyping();
    EXPECT_EQ(sent(), QList<QJsonObject>{
                          frame(R"({"type":"dm.typing.start","d":{"conversation_id":"d1"}})")});
}

// Written while the socket is down: kept (to discard, or to send at once),
// and sent by itself under its nonce once the socket is back, in the order
// written.
TEST_F(Outgoing, MessagesWrittenOfflineLeaveOnceTheSocketIsBack)
{
    // While the socket is down, both rows are still added; each is both queued and unsent.
    closeServer();
    f.state->sendMessage(QStringLiteral("<p>one</p>"), QStringLiteral("one"), std::nullopt);
    f.state->sendMessage(QStringLiteral("<p>two</p>"), QStringLiteral("two"), std::nullopt);
    ASSERT_EQ(f.state->messages().size(), 2);
    const QString first = f.state->messages().at(0).id;
    const QString second = f.state->messages().at(1).id;
    EXPECT_TRUE(f.state->isQueued(first));
    EXPECT_TRUE(f.state->isUnsent(first));
    // Reconnecting sends both in the order written, each frame tied to its own pending id.
    // Afterwards they are neither queued nor unsent, and the rows are not duplicated: still 2.
    reopenServer();
    EXPECT_EQ(sent(),
              (QList<QJsonObject>{
                  frame(R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>one</p>"}})",
                        first),
                  frame(R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>two</p>"}})",
                        second)}));
    EXPECT_FALSE(f.state->isQueued(first));
    EXPECT_FALSE(f.state->isUnsent(second));
    EXPECT_EQ(f.state->messages().size(), 2);
}

// The server's echo of the user's own message, as its socket sends it.
void echoBack(QWebSocket *peer, const QString &id, const QString &content,
              const QString &type = QStringLiteral("message.new"), const QJsonObject &extra = {})
{
    // Author "me" makes this the user's own message. Keys in `extra` are inserted afterwards, so
    // they add a nonce or parent_id, or override a default.
    QJsonObject d{{"id", id},
                  {"channel_id", "c1"},
                  {"author", QJsonObject{{"id", "me"}, {"username", "meuser"}}},
                  {"content", content}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        d.insert(it.key(), it.value());
    // Sent as one compact JSON text frame shaped {"type", "d"}.
    peer->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", type}, {"d", d}}).toJson(QJsonDocument::Compact)));
}

// A message sent on the socket but never echoed back (refused or lost by
// the server) is offered again once the echo is overdue.
TEST_F(Outgoing, AMessageWithoutEchoBecomesNotSentAfterFifteenSeconds)
{
    f.state->sendMessage(QStringLiteral("<p>lost</p>"), QStringLiteral("lost"), std::nullopt);
    const QString id = f.state->messages().first().id;
    ASSERT_EQ(sent().size(), 1);
    // At `kEchoTimeout` minus 1 ms the row is still waiting; at exactly `kEchoTimeout` it counts
    // as unsent.
    f.clock.advance(AppState::kEchoTimeout - 1ms);
    EXPECT_FALSE(f.state->isUnsent(id));
    f.clock.advance(1ms);
    EXPECT_TRUE(f.state->isUnsent(id));

    // Retry sends it again and waits for the echo anew; this time it comes.
    f.state->retryMessage(id);
    EXPECT_FALSE(f.state->isUnsent(id));
    // Only the retry's frame appears, with the same id, since the first frame was already read by
    // the earlier `sent()` check.
    EXPECT_EQ(
        sent(),
        QList<QJsonObject>{frame(
            R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>lost</p>"}})", id)});
    f.clock.advance(5s);
    // This echo has no nonce, so it is matched by content. The pending row takes id "m1", and a
    // further full timeout marks neither id.
    echoBack(peerSockets.first(), QStringLiteral("m1"), QStringLiteral("<p>lost</p>"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.state->messages().first().id == QStringLiteral("m1"); }, 5000));
    f.clock.advance(AppState::kEchoTimeout);
    EXPECT_EQ(f.state->messages().size(), 1);
    EXPECT_FALSE(f.state->isUnsent(id));
    EXPECT_FALSE(f.state->isUnsent(QStringLiteral("m1")));
}

// The echo may come back while another channel is open (no row to replace
// then); a thread reply's echo comes as a thread event. Neither is marked.
TEST_F(Outgoing, AnEchoThatCameBackIsNeverMarkedNotSent)
{
    f.state->sendMessage(QStringLiteral("<p>a</p>"), QStringLiteral("a"), std::nullopt);
    const QString channelEcho = f.state->messages().first().id;
    f.state->setThreadForTesting(StateFixture::message(QStringLiteral("p1"), QStringLiteral("c1"),
                                                       StateFixture::author("bob", "bob"), {}),
                                 {});
    QCoro::waitFor(f.state->sendThreadReply(QStringLiteral("<p>r</p>"), QStringLiteral("r")));
    const QString replyEcho = f.state->threadMessages().first().id;
    // With c2 open and the thread closed, neither echo has a visible row to replace.
    f.state->setContentsForTesting(
        {StateFixture::channel("c1", "general"), StateFixture::channel("c2", "random")},
        StateFixture::channel("c2", "random"), {});
    f.state->setThreadForTesting(std::nullopt, {});
    echoBack(peerSockets.first(), QStringLiteral("m1"), QStringLiteral("<p>a</p>"));
    echoBack(peerSockets.first(), QStringLiteral("m2"), QStringLiteral("<p>r</p>"),
             QStringLiteral("thread.new"), QJsonObject{{"parent_id", "p1"}});
    // The channel echo is counted as unread for c1, which shows it was handled even without a row.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->unread().value("c1") == 1; }, 5000));
    QTest::qWait(50); // the thread event is the next job
    f.clock.advance(AppState::kEchoTimeout);
    EXPECT_FALSE(f.state->isUnsent(channelEcho));
    EXPECT_FALSE(f.state->isUnsent(replyEcho));
}

// Their echoes may have been lost with the socket: they go out again under
// the same nonce (the server stores a nonce once), and the echo that did
// arrive is not sent again.
TEST_F(Outgoing, MessagesInFlightWhenTheSocketClosesAreSentAgainWhenItIsBack)
{
    // Both are in flight. The first one's echo names its nonce and is queued on the peer before
    // the socket closes.
    f.state->sendMessage(QStringLiteral("<p>a</p>"), QStringLiteral("a"), std::nullopt);
    f.state->sendMessage(QStringLiteral("<p>b</p>"), QStringLiteral("b"), std::nullopt);
    ASSERT_EQ(sent().size(), 2);
    const QString first = f.state->messages().at(0).id;
    const QString second = f.state->messages().at(1).id;
    // The first echo is on its way when the socket closes.
    echoBack(peerSockets.first(), QStringLiteral("m1"), QStringLiteral("<p>a</p>"),
             QStringLiteral("message.new"), QJsonObject{{"nonce", Outbox::nonceOf(first)}});
    closeServer();
    // After the close, only the second is queued again; the first has already become "m1".
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->isQueued(second); }, 5000));
    EXPECT_FALSE(f.state->isQueued(first));
    EXPECT_EQ(f.state->messages().at(0).id, QStringLiteral("m1"));
    EXPECT_EQ(f.state->messages().size(), 2);
    reopenServer();
    // After reconnecting, only "b" goes out again, under its own id.
    EXPECT_EQ(sent(), QList<QJsonObject>{frame(
                          R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>b</p>"}})",
                          second)});
}

// The echo names its message by nonce: with two equal texts on their way the
// right row is replaced, also when the server changed the text (a server that
// echoes no nonce is matched by content: the tests above).
TEST_F(Outgoing, AnEchoWithANonceReplacesItsOwnRow)
{
    // Two identical texts and one with a double space.
    f.state->sendMessage(QStringLiteral("<p>same</p>"), QStringLiteral("same"), std::nullopt);
    f.state->sendMessage(QStringLiteral("<p>same</p>"), QStringLiteral("same"), std::nullopt);
    f.state->sendMessage(QStringLiteral("<p>x  y</p>"), QStringLiteral("x  y"), std::nullopt);
    ASSERT_EQ(sent().size(), 3);
    const QString first = f.state->messages().at(0).id;
    const QString second = f.state->messages().at(1).id;
    const QString third = f.state->messages().at(2).id;
    // The echo for the second row names the second's nonce and replaces the second row, not the
    // first, even though the content is the same.
    echoBack(peerSockets.first(), QStringLiteral("m2"), QStringLiteral("<p>same</p>"),
             QStringLiteral("message.new"), QJsonObject{{"nonce", Outbox::nonceOf(second)}});
    // The server collapsed "x  y" to "x y"; the nonce still matches the third row.
    echoBack(peerSockets.first(), QStringLiteral("m3"), QStringLiteral("<p>x y</p>"),
             QStringLiteral("message.new"), QJsonObject{{"nonce", Outbox::nonceOf(third)}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.state->messages().at(2).id == QStringLiteral("m3"); }, 5000));
    EXPECT_EQ(f.state->messages().at(0).id, first);
    EXPECT_EQ(f.state->messages().at(1).id, QStringLiteral("m2"));
    EXPECT_EQ(f.state->messages().size(), 3);
    // Only the first got no echo, so only it turns unsent after the timeout.
    f.clock.advance(AppState::kEchoTimeout);
    EXPECT_TRUE(f.state->isUnsent(first));
    EXPECT_FALSE(f.state->isUnsent(second));
    EXPECT_FALSE(f.state->isUnsent(third));
}

// A resend's echo for a message the list already has (the history brought
// it after the first try reached the server) removes the pending row.
TEST_F(Outgoing, AnEchoOfAMessageAlreadyShownRemovesThePendingRow)
{
    f.state->sendMessage(QStringLiteral("<p>a</p>"), QStringLiteral("a"), std::nullopt);
    const QString echo = f.state->messages().first().id;
    Message stored =
        StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                              StateFixture::author("me", "meuser"), QStringLiteral("<p>a</p>"));
    // History "m1" sits before the pending row, as if the first try had already been stored.
    f.state->setContentsForTesting({StateFixture::channel("c1", "general")},
                                   StateFixture::channel("c1", "general"),
                                   {stored, f.state->messages().first()});
    echoBack(peerSockets.first(), QStringLiteral("m1"), QStringLiteral("<p>a</p>"),
             QStringLiteral("message.new"), QJsonObject{{"nonce", Outbox::nonceOf(echo)}});
    // The echo of "m1" carries the pending row's nonce and removes that row instead of adding a
    // second "m1".
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->messages().size() == 1; }, 5000));
    EXPECT_EQ(f.state->messages().first().id, QStringLiteral("m1"));
}

// The server refuses content over its limit; the state refuses it first,
// saying the limit, and keeps nothing that would wait forever.
TEST_F(Outgoing, AMessageOverTheServersLimitIsRefusedBeforeSending)
{
    // The tags take 7 characters (3 for "<p>", 4 for "</p>"), so `kMaxMessageLength - 7` padding
    // gives exactly the limit. Adding "y" makes it one over.
    const QString longest = QStringLiteral("<p>") + QString(AppState::kMaxMessageLength - 7, 'x') +
                            QStringLiteral("</p>");
    ASSERT_EQ(longest.size(), AppState::kMaxMessageLength);
    // The plain text "x" is short; the limit is checked on the HTML. The error names both the
    // limit and the refused length.
    f.state->sendMessage(longest + QStringLiteral("y"), QStringLiteral("x"), std::nullopt);
    EXPECT_TRUE(f.state->messages().isEmpty());
    ASSERT_TRUE(f.state->lastError().has_value());
    EXPECT_TRUE(f.state->lastError()->contains(QStringLiteral("40,000 characters")))
        << f.state->lastError()->toStdString();
    EXPECT_TRUE(f.state->lastError()->contains(QStringLiteral("40,001")));
    f.state->setThreadForTesting(StateFixture::message(QStringLiteral("p1"), QStringLiteral("c1"),
                                                       StateFixture::author("bob", "bob"), {}),
                                 {});
    QCoro::waitFor(f.state->sendThreadReply(longest + QStringLiteral("y"), QStringLiteral("x")));
    EXPECT_TRUE(f.state->threadMessages().isEmpty());
    EXPECT_TRUE(sent().isEmpty());

    // Exactly at the limit, the message is kept and sent.
    f.state->sendMessage(longest, QStringLiteral("x"), std::nullopt);
    EXPECT_EQ(f.state->messages().size(), 1);
    EXPECT_EQ(sent().size(), 1);
}

} // namespace
