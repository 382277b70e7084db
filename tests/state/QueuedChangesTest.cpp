// Edits, reactions and deletions made while the socket is down: shown at
// once, sent in the order made once it is back, and taken back (and said)
// when the server refuses them.
#include "FakeHttpServer.h"
#include "SocketPeerFixture.h"
#include "core/APIClient.h"

#include <QJsonArray>

using namespace std::chrono_literals;

namespace {

// Each test starts with two of my messages, m1 and m2, in c1; m1 carries a 🎉 reaction that is not
// mine.
class OfflineChanges : public SocketPeerFixture {
protected:
    void SetUp() override
    {
        SocketPeerFixture::SetUp();
        const Author me = StateFixture::author(QStringLiteral("me"), QStringLiteral("meuser"));
        one = StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"), me,
                                    QStringLiteral("<p>one</p>"),
                                    QStringLiteral("2026-01-01T10:00:00Z"));
        one.reactions = {Reaction{QStringLiteral("🎉"), 1, false}};
        two = StateFixture::message(QStringLiteral("m2"), QStringLiteral("c1"), me,
                                    QStringLiteral("<p>two</p>"),
                                    QStringLiteral("2026-01-01T10:01:00Z"));
        // The state's channels, current channel and messages are set directly, with no server
        // round trip.
        f.state->setContentsForTesting({StateFixture::channel("c1", "general")},
                                       StateFixture::channel("c1", "general"), {one, two});
    }

    QStringList contents() const
    {
        QStringList out;
        for (const Message &m : f.state->messages())
            out.append(m.content);
        return out;
    }

    // The message as the server would send it back; the nonce is added only when one is given.
    static QJsonObject echoed(const Message &message, const QString &nonce = QString())
    {
        QJsonObject json{{"id", message.id},
                         {"channel_id", message.channelId},
                         {"content", message.content},
                         {"created_at", message.createdAt},
                         {"author", QJsonObject{{"id", message.author.id},
                                                {"username", message.author.username}}}};
        if (!nonce.isEmpty())
            json.insert("nonce", nonce);
        return json;
    }

    Message one;
    Message two;
};

TEST_F(OfflineChanges, ShowAtOnceAndLeaveInTheOrderMadeBehindTheMessagesWrittenBefore)
{
    // The socket is closed before anything is done, so every step below is queued.
    closeServer();
    f.state->sendMessage(QStringLiteral("<p>new</p>"), QStringLiteral("new"), std::nullopt);
    // The new message's echo id, kept to check the nonce its send goes out under.
    const QString echo = f.state->messages().last().id;
    EXPECT_TRUE(f.state->editMessage(one, QStringLiteral("<p>one, edited</p>")));
    // The first row is read again so the reaction lands on the edited row.
    f.state->toggleReaction(f.state->messages().first(), QStringLiteral("👍"));
    f.state->deleteMessage(two);

    // The rows show what the user did, before the server has heard of it.
    ASSERT_EQ(contents(), (QStringList{"<p>one, edited</p>", "<p>new</p>"}));
    EXPECT_EQ(f.state->messages().first().reactions,
              (QList<Reaction>{{QStringLiteral("🎉"), 1, false}, {QStringLiteral("👍"), 1, true}}));
    EXPECT_TRUE(f.state->hasQueuedChange(QStringLiteral("m1")));
    EXPECT_TRUE(f.state->hasQueuedChange(QStringLiteral("m2")));

    reopenServer();
    QStringList nonces;
    // The message written first goes first, then the changes in the order made; withoutNonces
    // strips the nonces into a list so the frames compare exactly.
    EXPECT_EQ(
        withoutNonces(sent(), &nonces),
        (QList<QJsonObject>{
            frame(R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>new</p>"}})"),
            frame(
                R"({"type":"message.edit","d":{"message_id":"m1","content":"<p>one, edited</p>"}})"),
            frame(R"({"type":"reaction.add","d":{"message_id":"m1","emoji":"👍"}})"),
            frame(R"({"type":"message.delete","d":{"message_id":"m2"}})")}));
    // One nonce per frame; the first is the new message's, so the server's echo can be matched to
    // its pending row.
    ASSERT_EQ(nonces.size(), 4);
    EXPECT_EQ(nonces.first(), Outbox::nonceOf(echo));
}

// The server's answer to each change sent after the socket came back.
TEST_F(OfflineChanges, ARefusedChangeIsTakenBackAndSaid)
{
    // Each case names the change, the server's error code and reason, the rows and first-row
    // reactions expected after the refusal, and the alert expected, if any.
    struct Case {
        const char *name;
        std::function<void()> change;
        QString code;
        QString reason;
        QStringList rows; // after the refusal
        QList<Reaction> firstReactions;
        std::optional<QString> error;
    };
    const QList<Reaction> before = one.reactions;
    const QList<Case> cases = {
        {"edit of a message deleted meanwhile",
         [&] { f.state->editMessage(one, QStringLiteral("<p>late</p>")); }, "not_found",
         "Message not found", QStringList{"<p>one</p>", "<p>two</p>"}, before,
         QStringLiteral("Your edit was not saved: Message not found. The message shows its "
                        "earlier text again.")},
        {"deletion refused", [&] { f.state->deleteMessage(two); }, "forbidden",
         "Only the author, owners and admins can delete a message.",
         QStringList{"<p>one</p>", "<p>two</p>"}, before,
         QStringLiteral("The message was not deleted: Only the author, owners and admins can "
                        "delete a message. It is shown again.")},
        {"deletion of a message already gone", [&] { f.state->deleteMessage(two); }, "not_found",
         "Message not found", QStringList{"<p>one</p>"}, before, std::nullopt},
        {"reaction refused", [&] { f.state->toggleReaction(one, QStringLiteral("👍")); },
         "not_found", "Message not found", QStringList{"<p>one</p>", "<p>two</p>"}, before,
         QStringLiteral("Your reaction 👍 was not added: Message not found.")},
    };
    QStringList shown; // each alert, as it is set
    QObject::connect(f.state.get(), &AppState::lastErrorChanged, [&] {
        if (f.state->lastError())
            shown.append(*f.state->lastError());
    });
    // Contents and the last error are reset each time, so one case cannot leak into the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        f.state->setContentsForTesting({StateFixture::channel("c1", "general")},
                                       StateFixture::channel("c1", "general"), {one, two});
        f.state->clearLastError();
        closeServer();
        c.change();
        reopenServer();
        QStringList nonces;
        withoutNonces(sent(), &nonces);
        // Each change is exactly one frame.
        ASSERT_EQ(nonces.size(), 1);
        serverSends(QStringLiteral("error"),
                    {{"code", c.code}, {"message", c.reason}, {"nonce", nonces.first()}});
        // An error of something else comes after it: once it has been
        // handled, so has the refusal.
        serverSends(QStringLiteral("error"), {{"code", "x"}, {"message", "later"}});
        // Waiting for the later error is enough: errors are handled in order, so the refusal has
        // been handled too.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->lastError() == "x: later"; }, 5000));
        EXPECT_EQ(contents(), c.rows);
        EXPECT_EQ(f.state->messages().first().reactions, c.firstReactions);
        // No case leaves a change queued for either message.
        EXPECT_FALSE(f.state->hasQueuedChange(QStringLiteral("m1")));
        EXPECT_FALSE(f.state->hasQueuedChange(QStringLiteral("m2")));
        const QStringList alerts =
            c.error ? QStringList{*c.error, "x: later"} : QStringList{"x: later"};
        EXPECT_EQ(shown, alerts);
    }
}

// A newer copy of the message (someone replied in its thread) does not hide
// the edit still owed; the server's copy with the edit confirms it.
TEST_F(OfflineChanges, ANewerCopyOfTheMessageKeepsTheChangeUntilItIsConfirmed)
{
    closeServer();
    f.state->editMessage(one, QStringLiteral("<p>one, edited</p>"));
    reopenServer();
    // Only the edit goes out.
    ASSERT_EQ(sent().size(), 1);
    QJsonObject replied = echoed(one);
    // A copy newer than the change, with a reply count but the old text.
    replied.insert("reply_count", 1);
    serverSends(QStringLiteral("message.updated"), replied);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->messages().first().replyCount == 1; }, 5000));
    // The reply count is taken but the owed edit still shows.
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p>one, edited</p>"));
    EXPECT_TRUE(f.state->hasQueuedChange(QStringLiteral("m1")));

    Message edited = one;
    edited.content = QStringLiteral("<p>one, edited</p>");
    // The server's copy with the edited text confirms the edit.
    serverSends(QStringLiteral("message.updated"), echoed(edited));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !f.state->hasQueuedChange(QStringLiteral("m1")); }, 5000));
    // Advancing the clock by kEchoTimeout would give up on a change still waiting; no alert shows
    // the confirmed one is no longer timed.
    f.clock.advance(AppState::kEchoTimeout);
    EXPECT_FALSE(f.state->lastError().has_value()) << "a confirmed change is not given up on";
}

// A server may keep an edited text in a form of its own: its copy edited
// since the change was made confirms the change all the same.
TEST_F(OfflineChanges, AnEditTheServerKeptInItsOwnFormIsConfirmed)
{
    // Two spaces in the text; the socket is open, so the edit goes out at once.
    f.state->editMessage(one, QStringLiteral("<p>one,  edited</p>"));
    ASSERT_EQ(sent().size(), 1);
    QJsonObject stored = echoed(one);
    // The server's text differs, but edited_at shows an edit since the change, which confirms it.
    stored.insert("content", "<p>one, edited</p>");
    stored.insert("edited_at", "2026-01-01T11:00:00Z");
    serverSends(QStringLiteral("message.updated"), stored);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !f.state->hasQueuedChange(QStringLiteral("m1")); }, 5000));
    // The row shows the server's form of the text.
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p>one, edited</p>"));
    f.clock.advance(AppState::kEchoTimeout);
    EXPECT_FALSE(f.state->lastError().has_value());
}

// A change to a message that is itself still in the outbox changes that
// entry: the server never hears of an id it does not know.
TEST_F(OfflineChanges, AChangeToAMessageNotSentYetChangesWhatIsSent)
{
    closeServer();
    f.state->sendMessage(QStringLiteral("<p>draft</p>"), QStringLiteral("draft"), std::nullopt);
    f.state->sendMessage(QStringLiteral("<p>oops</p>"), QStringLiteral("oops"), std::nullopt);
    // Index 2 is the first new message, after m1 and m2; index 3 is the second.
    const Message draft = f.state->messages().at(2);
    // An edit of a pending message rewrites its outbox entry.
    EXPECT_TRUE(f.state->editMessage(draft, QStringLiteral("<p>final</p>")));
    // Deleting a pending message drops its entry, so nothing is ever sent for it.
    f.state->deleteMessage(f.state->messages().at(3));
    EXPECT_EQ(contents(), (QStringList{"<p>one</p>", "<p>two</p>", "<p>final</p>"}));
    // Nothing is queued under the draft's echo id.
    EXPECT_FALSE(f.state->hasQueuedChange(draft.id));
    reopenServer();
    // One frame only: the draft's send, already carrying the edited text.
    EXPECT_EQ(sent(),
              QList<QJsonObject>{frame(
                  R"({"type":"message.send","d":{"channel_id":"c1","content":"<p>final</p>"}})",
                  draft.id)});
}

// A reaction to a message still on its way waits for its id.
TEST_F(OfflineChanges, AReactionToAMessageOnItsWayLeavesOnceItHasAnId)
{
    // Connected here, so the message goes out at once.
    f.state->sendMessage(QStringLiteral("<p>hi</p>"), QStringLiteral("hi"), std::nullopt);
    Message echo = f.state->messages().last();
    // The reaction shows on the echo at once but is held until the message has a server id.
    f.state->toggleReaction(echo, QStringLiteral("👍"));
    EXPECT_EQ(f.state->messages().last().reactions,
              (QList<Reaction>{{QStringLiteral("👍"), 1, true}}));
    ASSERT_EQ(sent().size(), 1); // the message alone

    echo.id = QStringLiteral("m9");
    // The server's message.new with id m9 and the echo's nonce resolves the pending row.
    serverSends(QStringLiteral("message.new"),
                echoed(echo, Outbox::nonceOf(f.state->messages().last().id)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return f.state->messages().last().id == QStringLiteral("m9"); }, 5000));
    // The reaction shown on the echo is kept on the resolved row.
    EXPECT_EQ(f.state->messages().last().reactions,
              (QList<Reaction>{{QStringLiteral("👍"), 1, true}}));
    // The held reaction then goes out naming m9, not the pending id.
    EXPECT_EQ(withoutNonces(sent(), nullptr),
              QList<QJsonObject>{
                  frame(R"({"type":"reaction.add","d":{"message_id":"m9","emoji":"👍"}})")});
}

// Sent while connected, then the socket closed before the server answered:
// the change shows as made and goes again, under the same nonce.
TEST_F(OfflineChanges, AChangeInFlightWhenTheSocketClosesShowsAndGoesAgain)
{
    // Connected, so the edit is sent at once, and the row waits for the server's event before
    // changing.
    f.state->editMessage(one, QStringLiteral("<p>one, edited</p>"));
    EXPECT_EQ(contents(), (QStringList{"<p>one</p>", "<p>two</p>"})) << "shown by its event";
    QStringList first;
    withoutNonces(sent(), &first);
    ASSERT_EQ(first.size(), 1);
    closeServer();
    // Once the socket closes, the change still in flight is shown as made.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return contents() == QStringList{"<p>one, edited</p>", "<p>two</p>"};
        },
        5000));
    reopenServer();
    QStringList again;
    EXPECT_EQ(
        withoutNonces(sent(), &again),
        QList<QJsonObject>{frame(
            R"({"type":"message.edit","d":{"message_id":"m1","content":"<p>one, edited</p>"}})")});
    // The resend reuses the first nonce.
    EXPECT_EQ(again, first);
}

// A server that never answers: the change is given up on, and said.
TEST_F(OfflineChanges, AChangeTheServerNeverConfirmsIsTakenBackAfterAWhile)
{
    closeServer();
    f.state->deleteMessage(two);
    reopenServer();
    ASSERT_EQ(sent().size(), 1);
    // The deletion shows at once.
    EXPECT_EQ(contents(), QStringList{"<p>one</p>"});
    // After kEchoTimeout with no answer, the row comes back and the user is told.
    f.clock.advance(AppState::kEchoTimeout);
    EXPECT_EQ(contents(), (QStringList{"<p>one</p>", "<p>two</p>"}));
    EXPECT_EQ(f.state->lastError(),
              QStringLiteral("The message was not deleted: the server did not confirm it. It is "
                             "shown again."));
}

// What a reload brings while the changes still wait for the socket shows
// with them: the channel's history and a thread's replies.
TEST(OfflineChangesOverReloads, AReloadShowsTheChangesStillOwed)
{
    // The HTTP fake serves the history and the thread; the socket never connects, so every change
    // stays queued.
    FakeHttpServer http;
    StateFixture f; // its socket never connects
    f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
    // A message from me in c1, with parent_id only when a parent is given.
    const auto json = [](const QString &id, const QString &content,
                         const QString &parent = QString()) {
        QJsonObject m{{"id", id},
                      {"channel_id", "c1"},
                      {"author", QJsonObject{{"id", "me"}, {"username", "meuser"}}},
                      {"content", content},
                      {"created_at", "2026-12-13T10:00:00Z"}};
        if (!parent.isEmpty())
            m.insert("parent_id", parent);
        return m;
    };
    const auto body = [](const QJsonArray &list) {
        return QJsonDocument(list).toJson(QJsonDocument::Compact);
    };
    http.route(
        "GET", QStringLiteral("/api/v1/channels/c1/messages"),
        FakeHttpResponse::json(200, body({json("m1", "<p>one</p>"), json("m2", "<p>two</p>")})));
    http.route("GET", QStringLiteral("/api/v1/messages/m1/thread"),
               FakeHttpResponse::json(200, body({json("r1", "<p>reply</p>", "m1"),
                                                 json("r2", "<p>other</p>", "m1")})));
    const Channel general = StateFixture::channel("c1", "general");
    QCoro::waitFor(f.state->selectChannel(general));
    ASSERT_EQ(f.state->messages().size(), 2);
    QCoro::waitFor(f.state->openThread(f.state->messages().first()));
    ASSERT_EQ(f.state->threadMessages().size(), 2);

    // Changes to a channel row and to thread rows, all left waiting.
    f.state->editMessage(f.state->messages().first(), QStringLiteral("<p>one, edited</p>"));
    f.state->deleteMessage(f.state->messages().last());
    f.state->toggleReaction(f.state->threadMessages().first(), QStringLiteral("👍"));
    f.state->deleteMessage(f.state->threadMessages().last());

    // Selecting the channel and opening the thread again fetch the unchanged server data; the
    // queued changes must be laid over it.
    QCoro::waitFor(f.state->selectChannel(general));
    QCoro::waitFor(f.state->openThread(f.state->messages().first()));
    // m2's deletion still hides it.
    ASSERT_EQ(f.state->messages().size(), 1);
    EXPECT_EQ(f.state->messages().first().content, QStringLiteral("<p>one, edited</p>"));
    ASSERT_EQ(f.state->threadMessages().size(), 1);
    // The deleted reply r2 stays hidden and r1 keeps the queued 👍.
    EXPECT_EQ(f.state->threadMessages().first().id, QStringLiteral("r1"));
    EXPECT_EQ(f.state->threadMessages().first().reactions,
              (QList<Reaction>{{QStringLiteral("👍"), 1, true}}));
}

} // namespace
