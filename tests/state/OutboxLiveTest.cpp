/*
 * Checks, against a server the fixture can stop and restart, that channel messages, direct
 * messages, edits, reactions and deletions made while the socket is down are kept on disk, shown
 * on the next start and delivered once the server is back. Each test signs alice in, brings her
 * state up with start, goes offline, makes changes, then resets the state as if the program quit.
 * It then checks the outbox on disk, restarts the server, and builds and bootstraps a fresh state
 * over the same local copy. The helpers read the server's history through its HTTP API and the
 * rows still pending, so a test can compare the client's view, the server and the disk. In every
 * test, outboxOnDisk is called only after the state has been reset.
 */
#include "LocalCopyFixture.h"
#include "state/Outbox.h"
#include "store/LocalStore.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// Alice with a local copy: what she writes while the server is down is sent
// when it is back, after the program was closed and started again too.
class OutboxLive : public LocalCopyFixture {
protected:
    // Bootstrapped with general open and the socket connected.
    void start(Client &client)
    {
        // The state gets the local copy before bootstrap runs, so bootstrap starts from what the
        // copy already holds.
        client.state = stateWithCopy(client);
        QCoro::waitFor(client->bootstrap());
        // An ASSERT in this void helper returns only from start, not from the test that called it.
        ASSERT_TRUE(eventually([&] { return client->ws().isConnected(); }));
        ASSERT_TRUE(client->currentChannel());
        ASSERT_EQ(client->currentChannel()->name, QStringLiteral("general"));
    }

    // Waits until the client has seen the socket drop, so the next changes cannot go out live.
    void goOffline(Client &client)
    {
        server.stop();
        ASSERT_TRUE(eventually([&] { return !client->ws().isConnected(); }));
    }

    // How many times the server holds each content, as alice reads it.
    QHash<QString, int> stored(const QString &path)
    {
        // Counts per content, so a message stored twice shows as 2; a content never stored reads
        // as 0 through QHash::value.
        QHash<QString, int> out;
        const auto reply =
            server.request(QStringLiteral("GET"), path, {}, aliceAccount.accessToken);
        for (const QJsonValue &m : reply.data.toArray())
            ++out[m.toObject().value(QStringLiteral("content")).toString()];
        return out;
    }

    // Rows whose id starts with "pending-" are echoes the server has not confirmed yet; they are
    // kept in list order.
    static QStringList pendingIds(const QList<Message> &messages)
    {
        QStringList out;
        for (const Message &m : messages)
            if (m.id.startsWith(QLatin1String("pending-")))
                out.append(m.id);
        return out;
    }

    static QStringList contents(const QList<Message> &messages)
    {
        QStringList out;
        for (const Message &m : messages)
            out.append(m.content);
        return out;
    }

    // Opens a second LocalStore at the path built from the folder, the server URL and the user id;
    // yields an empty list if the store cannot be opened.
    QList<OutboxEntry> outboxOnDisk(const Client &client)
    {
        auto store = LocalStore::open(
            LocalStore::pathFor(folder.path(), client.auth.session()->serverURL, client.userId));
        return store ? store.value()->outbox() : QList<OutboxEntry>{};
    }
};

TEST_F(OutboxLive, WhatWasWrittenOfflineIsDeliveredOnceAfterARestart)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    start(*alice);
    const QString general = (*alice)->currentChannel()->id;
    // Opening the DM makes it the active conversation, which sendDm below writes to.
    QCoro::waitFor((*alice)->openDm(bobAccount.userId));
    ASSERT_TRUE((*alice)->activeConversation());
    const QString conversation = (*alice)->activeConversation()->id;

    // Everything from here on is written with the server stopped.
    goOffline(*alice);
    (*alice)->sendMessage(QStringLiteral("<p>one</p>"), QStringLiteral("one"), std::nullopt);
    (*alice)->sendMessage(QStringLiteral("<p>two</p>"), QStringLiteral("two"), std::nullopt);
    QCoro::waitFor(
        (*alice)->sendDm(QStringLiteral("<p>psst</p>"), QStringLiteral("psst"), std::nullopt));
    // Only the two channel messages appear in messages(); the DM is not among them, so there are
    // two pending ids but three outbox entries.
    const QStringList written = pendingIds((*alice)->messages());
    ASSERT_EQ(written.size(), 2);
    // Dropping the state stands for closing the program.
    alice->state.reset(); // quit while off line
    // Two channel messages and one direct message.
    ASSERT_EQ(outboxOnDisk(*alice).size(), 3);

    ASSERT_TRUE(server.restart());
    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    // Bootstrap is started but not yet awaited, so the checks below see the state right at start.
    auto started = s.bootstrap();
    // The start shows them at once, still owed.
    EXPECT_EQ(pendingIds(s.messages()), written);
    // Either the first message is still queued or the socket has already reconnected; isUnsent is
    // printed if neither holds.
    EXPECT_TRUE(s.isQueued(written.first()) || s.ws().isConnected())
        << "unsent " << s.isUnsent(written.first());
    QCoro::waitFor(started);
    // The long timeout leaves room for the reconnect and the resends.
    ASSERT_TRUE(eventually([&] { return pendingIds(s.messages()).isEmpty(); }, 30000));
    EXPECT_EQ(contents(s.messages()), (QStringList{"<p>one</p>", "<p>two</p>"}));
    // Each message stored exactly once: the resends did not duplicate them.
    const auto inGeneral = stored(QStringLiteral("/api/v1/channels/%1/messages").arg(general));
    EXPECT_EQ(inGeneral.value(QStringLiteral("<p>one</p>")), 1);
    EXPECT_EQ(inGeneral.value(QStringLiteral("<p>two</p>")), 1);
    // The DM is polled because its delivery may finish after the channel messages.
    ASSERT_TRUE(eventually([&] {
        return stored(QStringLiteral("/api/v1/dm/%1/messages").arg(conversation))
                   .value(QStringLiteral("<p>psst</p>")) == 1;
    }));
    alice->state.reset();
    // Read after reset, once the state no longer holds the copy.
    EXPECT_TRUE(outboxOnDisk(*alice).isEmpty()) << "confirmed messages leave the outbox";
}

// The first try reached the server, but its echo was lost with the
// connection: the resend under the same nonce is not stored a second time,
// and the pending row becomes the one stored message.
TEST_F(OutboxLive, AResendTheServerAlreadyStoredIsNotStoredAgain)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    start(*alice);
    const QString general = (*alice)->currentChannel()->id;
    goOffline(*alice);
    (*alice)->sendMessage(QStringLiteral("<p>once</p>"), QStringLiteral("once"), std::nullopt);
    // value(0) gives an empty QString when there is no pending row, which the next assert rejects.
    const QString echo = pendingIds((*alice)->messages()).value(0);
    ASSERT_FALSE(echo.isEmpty());
    alice->state.reset();

    ASSERT_TRUE(server.restart());
    // What the first try delivered: the same message under the same nonce.
    auto firstTry = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(firstTry);
    (*firstTry)->ws().send(QStringLiteral("message.send"),
                           QJsonObject{{"channel_id", general},
                                       {"content", "<p>once</p>"},
                                       {"nonce", Outbox::nonceOf(echo)}});
    const QString path = QStringLiteral("/api/v1/channels/%1/messages").arg(general);
    // The server must hold the message before alice starts again, so her resend reaches a server
    // that already has it.
    ASSERT_TRUE(eventually([&] { return stored(path).value(QStringLiteral("<p>once</p>")) == 1; }));

    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    auto started = s.bootstrap();
    // At start the entry is still shown as the pending row.
    EXPECT_EQ(pendingIds(s.messages()), QStringList{echo});
    QCoro::waitFor(started);
    ASSERT_TRUE(eventually([&] { return pendingIds(s.messages()).isEmpty(); }, 30000));
    // The pending row is replaced by the single stored message, not shown next to it.
    EXPECT_EQ(contents(s.messages()), QStringList{"<p>once</p>"});
    EXPECT_EQ(stored(path).value(QStringLiteral("<p>once</p>")), 1);
}

// Edits, reactions and deletions made while the server is down outlive a
// restart: the start shows them over the copy and over the server's history
// until they are sent, and the server ends up with them.
TEST_F(OutboxLive, ChangesMadeOfflineReachTheServerAfterARestart)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    start(*alice);
    const QString general = (*alice)->currentChannel()->id;
    (*alice)->sendMessage(QStringLiteral("<p>one</p>"), QStringLiteral("one"), std::nullopt);
    (*alice)->sendMessage(QStringLiteral("<p>two</p>"), QStringLiteral("two"), std::nullopt);
    // Both messages must be confirmed so they carry server ids before the offline changes target
    // them.
    ASSERT_TRUE(eventually([&] {
        return (*alice)->messages().size() == 2 && pendingIds((*alice)->messages()).isEmpty();
    }));
    const QList<Message> sent = (*alice)->messages();

    goOffline(*alice);
    // editMessage reports with true that it accepted the edit.
    EXPECT_TRUE((*alice)->editMessage(sent.at(0), QStringLiteral("<p>one, edited</p>")));
    (*alice)->toggleReaction((*alice)->messages().at(0), QStringLiteral("👍"));
    (*alice)->deleteMessage(sent.at(1));
    (*alice)->sendMessage(QStringLiteral("<p>three</p>"), QStringLiteral("three"), std::nullopt);
    (*alice)->editMessage((*alice)->messages().last(), QStringLiteral("<p>three, edited</p>"));
    const QStringList expected{"<p>one, edited</p>", "<p>three, edited</p>"};
    EXPECT_EQ(contents((*alice)->messages()), expected);
    alice->state.reset(); // quit while off line
    // Four entries: the edit of one, the reaction, the deletion of two, and the send of three
    // carrying its edited text.
    ASSERT_EQ(outboxOnDisk(*alice).size(), 4);

    ASSERT_TRUE(server.restart());
    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    auto started = s.bootstrap();
    // Checked before the bootstrap completes: the queued changes are laid over the copy at once.
    EXPECT_EQ(contents(s.messages()), expected) << "the start shows them at once";
    QCoro::waitFor(started);
    ASSERT_TRUE(eventually(
        [&] {
            // Done once neither sent message has a change waiting and no pending row is left.
            return !s.hasQueuedChange(sent.at(0).id) && !s.hasQueuedChange(sent.at(1).id) &&
                   pendingIds(s.messages()).isEmpty();
        },
        30000));
    EXPECT_EQ(contents(s.messages()), expected);
    ASSERT_FALSE(s.messages().isEmpty());
    // One 👍, counted once and marked as alice's own.
    EXPECT_EQ(s.messages().first().reactions, (QList<Reaction>{{QStringLiteral("👍"), 1, true}}));
    const auto onServer = stored(QStringLiteral("/api/v1/channels/%1/messages").arg(general));
    EXPECT_EQ(onServer.value(QStringLiteral("<p>one, edited</p>")), 1);
    EXPECT_EQ(onServer.value(QStringLiteral("<p>three, edited</p>")), 1);
    EXPECT_EQ(onServer.value(QStringLiteral("<p>one</p>")), 0);
    EXPECT_EQ(onServer.value(QStringLiteral("<p>two</p>")), 0);
    // The deleted message may be listed with emptied content or not listed at all.
    EXPECT_LE(onServer.value(QStringLiteral("")), 1) << "the deleted one at most, emptied";
    alice->state.reset();
    EXPECT_TRUE(outboxOnDisk(*alice).isEmpty()) << "confirmed changes leave the outbox";
}

// The message was deleted (on another device) while an edit of it waited:
// the server refuses the edit, the row loses it, and the user is told.
TEST_F(OutboxLive, AnEditOfAMessageDeletedMeanwhileIsTakenBackAndSaid)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    start(*alice);
    (*alice)->sendMessage(QStringLiteral("<p>mine</p>"), QStringLiteral("mine"), std::nullopt);
    ASSERT_TRUE(eventually([&] {
        return (*alice)->messages().size() == 1 && pendingIds((*alice)->messages()).isEmpty();
    }));
    const Message mine = (*alice)->messages().first();
    goOffline(*alice);
    (*alice)->editMessage(mine, QStringLiteral("<p>too late</p>"));
    alice->state.reset();

    ASSERT_TRUE(server.restart());
    auto otherDevice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(otherDevice);
    (*otherDevice)->deleteMessage(mine);
    ASSERT_TRUE(eventually([&] { return (*otherDevice)->messages().isEmpty(); }));

    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    QStringList alerts;
    // Every alert is collected as it is set, since a later error would replace lastError.
    QObject::connect(&s, &AppState::lastErrorChanged, [&] {
        if (s.lastError())
            alerts.append(*s.lastError());
    });
    auto started = s.bootstrap();
    // At start the row shows the edit still owed.
    EXPECT_EQ(contents(s.messages()), QStringList{"<p>too late</p>"});
    QCoro::waitFor(started);
    const QString refusal = QStringLiteral("Your edit was not saved: Message not found. The "
                                           "message shows its earlier text again.");
    // The alert joins the server's reason with what the row now shows.
    ASSERT_TRUE(eventually([&] { return alerts.contains(refusal); }, 30000))
        << alerts.join('\n').toStdString();
    // Once the edit is taken back, the row disappears because the server's history no longer has
    // the message.
    EXPECT_TRUE(eventually([&] { return s.messages().isEmpty(); }));
    EXPECT_FALSE(s.hasQueuedChange(mine.id));
    alice->state.reset();
    // A refused change leaves the outbox just as a confirmed one does.
    EXPECT_TRUE(outboxOnDisk(*alice).isEmpty());
}

} // namespace
