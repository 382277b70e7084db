/*
 * Unit tests for Outbox kept in a LocalStore file in a temporary directory, and with no store at
 * all. The helpers build channel and direct-message entries whose echo id comes from
 * echoIdOf(nonce) and whose payload carries the same nonce. Most tests write through one Outbox,
 * let it and its store go out of scope, then open a new pair over the same file. This checks that
 * order, contents and later replacements survive a restart, and that a row that cannot be read is
 * skipped.
 */
#include "state/Outbox.h"
#include "StateFixture.h"
#include "store/LocalStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The echo carries an attachment and an optional parent, so a round trip has to keep both; data
// gets parent_id only when a parent is given.
Outbox::ChannelMessage channelMessage(const QString &nonce, const QString &channelId,
                                      std::optional<QString> parentId = std::nullopt)
{
    Message echo = StateFixture::message(
        Outbox::echoIdOf(nonce), channelId, StateFixture::author("me", "meuser"),
        QStringLiteral("<p>%1</p>").arg(nonce), QStringLiteral("2026-12-14T10:00:00Z"));
    echo.parentId = parentId;
    echo.attachment = Attachment{QStringLiteral("/files/a.png"), QStringLiteral("a.png"),
                                 QStringLiteral("image/png")};
    QJsonObject data{{"channel_id", channelId}, {"content", echo.content}, {"nonce", nonce}};
    if (parentId)
        data.insert(QStringLiteral("parent_id"), *parentId);
    return {echo, data};
}

// The body carries no conversation id; only the echo holds it.
Outbox::DirectMessage directMessage(const QString &nonce, const QString &conversationId)
{
    DMMessage echo;
    echo.id = Outbox::echoIdOf(nonce);
    echo.conversationId = conversationId;
    echo.author = StateFixture::author("me", "meuser");
    echo.content = QStringLiteral("<p>dm</p>");
    echo.createdAt = QStringLiteral("2026-12-14T10:00:01Z");
    return {echo, QJsonObject{{"content", echo.content}, {"nonce", nonce}}};
}

class OutboxOnDisk : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value; a failed open gives nullptr.
    std::unique_ptr<LocalStore> open()
    {
        auto store = LocalStore::open(dir.filePath(QStringLiteral("copy.sqlite")));
        EXPECT_TRUE(store);
        return store ? std::move(store).value() : nullptr;
    }

    // One directory per test, so every open() in a test reaches the same file.
    QTemporaryDir dir;
};

TEST_F(OutboxOnDisk, EntriesOutliveTheProgramInTheOrderWritten)
{
    const auto a = channelMessage(QStringLiteral("A-1"), QStringLiteral("c1"));
    const auto b = directMessage(QStringLiteral("B-2"), QStringLiteral("d1"));
    const auto c = channelMessage(QStringLiteral("C-3"), QStringLiteral("c2"), QStringLiteral("p"));
    {
        auto store = open();
        Outbox outbox(store.get());
        outbox.addMessage(a);
        outbox.addDirectMessage(b);
        outbox.addMessage(c);
        // Adding the same nonce again does not make a fourth entry.
        outbox.addMessage(a); // the same nonce again is one entry
    }
    auto store = open();
    Outbox outbox(store.get());
    // order() lists nonces across both kinds of entry in the order they were added.
    EXPECT_EQ(outbox.order(), (QStringList{"A-1", "B-2", "C-3"}));
    const auto messages = outbox.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0).echo, a.echo);
    EXPECT_EQ(messages.at(0).data, a.data);
    EXPECT_EQ(messages.at(1).echo, c.echo);
    const auto dms = outbox.directMessages();
    ASSERT_EQ(dms.size(), 1);
    EXPECT_EQ(dms.first().echo, b.echo);
    EXPECT_EQ(dms.first().body, b.body);

    outbox.remove(QStringLiteral("A-1"));
    EXPECT_FALSE(outbox.contains(QStringLiteral("A-1")));
    // A fresh Outbox over the same store sees the removal, so remove reaches the disk.
    EXPECT_EQ(Outbox(store.get()).order(), (QStringList{"B-2", "C-3"}));
}

// Changes to sent messages take their turn among the messages; a change made
// to an entry later (an echo's id resolved, a queued text rewritten) keeps it.
TEST_F(OutboxOnDisk, ChangesKeepTheirTurnAndWhatTheyCarry)
{
    auto a = channelMessage(QStringLiteral("A-1"), QStringLiteral("c1"));
    Message before = StateFixture::message(
        QStringLiteral("m1"), QStringLiteral("c1"), StateFixture::author("me", "meuser"),
        QStringLiteral("<p>old</p>"), QStringLiteral("2026-12-14T09:00:00Z"));
    before.reactions = {Reaction{QStringLiteral("🎉"), 2, true}};
    // Built positionally: nonce, kind, target id, new text, emoji and the message as it was; this
    // edit targets the echo id of the pending A-1.
    Outbox::Action edit{QStringLiteral("E-2"),
                        QStringLiteral("message.edit"),
                        Outbox::echoIdOf(QStringLiteral("A-1")),
                        QStringLiteral("<p>new</p>"),
                        QString(),
                        before};
    const Outbox::Action reaction{QStringLiteral("R-3"), QStringLiteral("reaction.remove"),
                                  QStringLiteral("m1"),  QString(),
                                  QStringLiteral("🎉"),   before};
    {
        auto store = open();
        Outbox outbox(store.get());
        outbox.addAction(edit);
        outbox.addMessage(a);
        outbox.addAction(reaction);
        // The target is set to m7, as when the echo's id is resolved, and replaceAction keeps the
        // entry's place.
        edit.messageId = QStringLiteral("m7");
        outbox.replaceAction(edit);
        a.echo.content = QStringLiteral("<p>rewritten</p>");
        a.data.insert(QStringLiteral("content"), a.echo.content);
        // A rewritten queued text replaces the message entry in place as well.
        outbox.replaceMessage(a);
    }
    auto store = open();
    Outbox outbox(store.get());
    // The replacements kept each entry's turn.
    EXPECT_EQ(outbox.order(), (QStringList{"E-2", "A-1", "R-3"}));
    EXPECT_EQ(outbox.actions(), (QList<Outbox::Action>{edit, reaction}));
    ASSERT_EQ(outbox.messages().size(), 1);
    EXPECT_EQ(outbox.messages().first().echo, a.echo);
    EXPECT_EQ(outbox.messages().first().data, a.data);
}

TEST_F(OutboxOnDisk, AnEntryThatCannotBeReadIsLeftOut)
{
    auto store = open();
    // A row whose payload is not JSON.
    ASSERT_TRUE(store->addOutgoing({0, QStringLiteral("X"), QStringLiteral("message"),
                                    QStringLiteral("c:c1"), QByteArray("{not json"),
                                    QStringLiteral("2026-12-14T10:00:00Z")}));
    // An echo whose id is not the entry's nonce is not the entry's.
    ASSERT_TRUE(store->addOutgoing(
        {0, QStringLiteral("Y"), QStringLiteral("message"), QStringLiteral("c:c1"),
         QByteArray(R"({"echo":{"id":"pending-Z","channel_id":"c1","content":"",)"
                    R"("author":{"id":"me","username":"me"},"created_at":""},"data":{}})"),
         QStringLiteral("2026-12-14T10:00:00Z")}));
    // Neither hand-written row comes back; only the entry added through the Outbox does.
    Outbox outbox(store.get());
    outbox.addMessage(channelMessage(QStringLiteral("ok"), QStringLiteral("c1")));
    ASSERT_EQ(outbox.messages().size(), 1);
    EXPECT_EQ(outbox.messages().first().echo.id, QStringLiteral("pending-ok"));
}

TEST(Outbox, WithoutACopyItKeepsEntriesForThisRun)
{
    // With no store the entries live only in memory for this run.
    Outbox outbox(nullptr);
    outbox.addMessage(channelMessage(QStringLiteral("A"), QStringLiteral("c1")));
    outbox.addDirectMessage(directMessage(QStringLiteral("B"), QStringLiteral("d1")));
    EXPECT_EQ(outbox.order(), (QStringList{"A", "B"}));
    outbox.remove(QStringLiteral("A"));
    EXPECT_EQ(outbox.order(), QStringList{"B"});
    EXPECT_EQ(Outbox::nonceOf(QStringLiteral("pending-B")), QStringLiteral("B"));
    // An id without the "pending-" prefix has no nonce.
    EXPECT_EQ(Outbox::nonceOf(QStringLiteral("m1")), QString());
}

} // namespace
