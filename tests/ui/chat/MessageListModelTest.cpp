/*
 * Checks that MessageListModel turns each state change into the narrowest Qt model signal.
 * ChannelModel seeds three messages, wraps the model in QAbstractItemModelTester in fatal mode so
 * every signal and index is checked for consistency, and spies on resets, inserts, removals and
 * dataChanged. A new message, one's own echo and its server copy, an edit, a reaction and a
 * deletion are each expected to touch only their own row. Only a new channel history resets the
 * model. A second test covers the thread and direct-message sources the same way.
 */
#include "ui/chat/MessageListModel.h"
#include "state/StateFixture.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A server-shaped payload for handle(). The author's id is also its username, the channel defaults
// to c1, and the message has no replies or reactions.
QJsonObject messageJson(const char *id, const char *author, const char *content,
                        const char *channel = "c1")
{
    return QJsonObject{{QStringLiteral("id"), QString::fromUtf8(id)},
                       {QStringLiteral("channel_id"), QString::fromUtf8(channel)},
                       {QStringLiteral("author"),
                        QJsonObject{{QStringLiteral("id"), QString::fromUtf8(author)},
                                    {QStringLiteral("username"), QString::fromUtf8(author)}}},
                       {QStringLiteral("content"), QString::fromUtf8(content)},
                       {QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:00Z")},
                       {QStringLiteral("reply_count"), 0},
                       {QStringLiteral("reactions"), QJsonArray()}};
}

class ChannelModel : public ::testing::Test {
protected:
    // SetUp runs after the members are built, so the model already watches the state and the reset
    // caused by this history is counted in resets. The first test clears it for that reason.
    void SetUp() override
    {
        const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
        QList<Message> history;
        // Builds three messages, m0 to m2, from the same author with bodies 0 to 2, so row i holds
        // message mi.
        for (int i = 0; i < 3; ++i)
            history.append(StateFixture::message(
                QStringLiteral("m%1").arg(i), QStringLiteral("c1"),
                StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob")),
                QStringLiteral("<p>%1</p>").arg(i),
                QStringLiteral("2026-01-01T10:0%1:00Z").arg(i)));
        f.state->setContentsForTesting({c1}, c1, history);
    }

    int count(QSignalSpy &spy) { return int(spy.count()); }

    StateFixture f;
    // Declaration order matters here: the tester and spies take the model's address, so they must
    // follow it, and the model needs f.state to exist first.
    MessageListModel model{*f.state, MessageListModel::Source::Channel};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
};

TEST_F(ChannelModel, EachChangeTouchesOneRowAndOnlyANewHistoryResets)
{
    resets.clear(); // the fixture's own history
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.idAt(2), QStringLiteral("m2"));
    // The display text is author, time and the body stripped of markup; for row 0 that body is
    // just 0.
    EXPECT_EQ(model.data(model.index(0)).toString(),
              QStringLiteral("bob, ") + MessageRow::time(QStringLiteral("2026-01-01T10:00:00Z")) +
                  QStringLiteral(", 0"));

    // a new message: one row inserted at the end
    f.state->handle(QStringLiteral("message.new"), messageJson("m3", "u2", "<p>3</p>"));
    ASSERT_EQ(inserted.count(), 1);
    // Argument 1 of rowsInserted is the first new row. A value of 3 means the row was appended
    // after rows 0 to 2.
    EXPECT_EQ(inserted.last().at(1).toInt(), 3);
    EXPECT_EQ(model.rowCount(), 4);

    // the user's own echo, then the server's copy replacing it in place
    f.state->sendMessage(QStringLiteral("<p>mine</p>"), QStringLiteral("mine"), std::nullopt);
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_TRUE(model.data(model.index(4), MessageListModel::PendingRole).toBool());
    EXPECT_TRUE(model.data(model.index(4), MessageListModel::UnsentRole).toBool());
    const int changesBefore = count(changed);
    // The server copy from the own user me takes over the echo's row. There is no new insertion,
    // dataChanged fires on row 4, and the row's id becomes m4.
    f.state->handle(QStringLiteral("message.new"), messageJson("m4", "me", "<p>mine</p>"));
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_GT(count(changed), changesBefore);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 4);
    EXPECT_EQ(model.idAt(4), QStringLiteral("m4"));
    EXPECT_FALSE(model.data(model.index(4), MessageListModel::UnsentRole).toBool());

    // an edit and a reaction change their row
    QJsonObject edited = messageJson("m1", "u2", "<p>edited</p>");
    edited.insert(QStringLiteral("edited_at"), QStringLiteral("2026-01-01T11:00:00Z"));
    f.state->handle(QStringLiteral("message.updated"), edited);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(model.content(1).content, QStringLiteral("<p>edited</p>"));
    f.state->handle(QStringLiteral("reaction.updated"),
                    StateFixture::json(R"({"message_id":"m2","channel_id":"c1",
                        "reactions":[{"emoji":"👍","count":2,"has_mine":true}]})"));
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 2);
    EXPECT_EQ(model.content(2).reactions.size(), 1);

    // a deletion removes its row
    f.state->handle(QStringLiteral("message.deleted"),
                    StateFixture::json(R"({"message_id":"m2","channel_id":"c1"})"));
    ASSERT_EQ(removed.count(), 1);
    // m2 was row 2. After it is removed, m3 moves up from row 3 to row 2 and the count returns to
    // 4.
    EXPECT_EQ(removed.last().at(1).toInt(), 2);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.rowOf(QStringLiteral("m3")), 2);

    EXPECT_EQ(resets.count(), 0) << "no change so far rebuilt the list";

    // a new channel's history resets
    const Channel c2 = StateFixture::channel(QStringLiteral("c2"), QStringLiteral("random"));
    // Switching to another channel with an empty history is the one change here that rebuilds the
    // list.
    f.state->setContentsForTesting({c2}, c2, {});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

// Row 2 holds m2. Removing m0 above it must move the divider to row 1 so it still sits on m2.
TEST_F(ChannelModel, DividerFollowsRemovalsAboveIt)
{
    model.setDividerRow(2);
    f.state->handle(QStringLiteral("message.deleted"),
                    StateFixture::json(R"({"message_id":"m0","channel_id":"c1"})"));
    EXPECT_EQ(model.dividerRow(), 1);
    EXPECT_EQ(model.idAt(model.dividerRow()), QStringLiteral("m2"));
}

TEST(ThreadAndDirectModels, AppendedRepliesInsertAndClosingResets)
{
    StateFixture f;
    const Channel c1 = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("general"));
    f.state->setContentsForTesting({c1}, c1, {});
    const Message parent =
        StateFixture::message(QStringLiteral("p1"), QStringLiteral("c1"),
                              StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob")),
                              QStringLiteral("<p>q</p>"));
    // The thread's only message is its parent, so the thread model starts with that parent as row
    // 0.
    f.state->setThreadForTesting(parent, {parent});
    MessageListModel model(*f.state, MessageListModel::Source::Thread);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.style(), RowStyle::Thread);

    // The reply's echo is appended as row 1 through an insertion, not a reset.
    f.state->sendThreadReply(QStringLiteral("<p>a</p>"), QStringLiteral("a"));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    QJsonObject reply = messageJson("r1", "me", "<p>a</p>");
    reply.insert(QStringLiteral("parent_id"), QStringLiteral("p1"));
    // The server's reply points at p1 through parent_id and takes over the echo's row, keeping the
    // count at 2.
    f.state->handle(QStringLiteral("thread.new"), reply);
    EXPECT_EQ(model.rowCount(), 2) << "the echo was replaced in place";
    EXPECT_EQ(model.idAt(1), QStringLiteral("r1"));
    EXPECT_EQ(resets.count(), 0);

    // Closing the thread empties the model through a reset and clears threadParent in the state.
    f.state->closeThread();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(f.state->threadParent().has_value());

    DMConversation dm;
    dm.id = QStringLiteral("d1");
    dm.user = StateFixture::author(QStringLiteral("u2"), QStringLiteral("bob"));
    DMMessage first;
    first.id = QStringLiteral("x1");
    first.conversationId = QStringLiteral("d1");
    first.author = dm.user;
    first.content = QStringLiteral("<p>hey</p>");
    f.state->setConversationsForTesting({dm}, dm, {first});
    MessageListModel direct(*f.state, MessageListModel::Source::Direct);
    QAbstractItemModelTester directTester(&direct,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy directInserted(&direct, &QAbstractItemModel::rowsInserted);
    // A dm.new for the open conversation d1 is appended after x1 as row 1.
    f.state->handle(QStringLiteral("dm.new"),
                    StateFixture::json(R"({"id":"x2","conversation_id":"d1","deleted":false,
                        "author":{"id":"u2","username":"bob"},"content":"<p>again</p>",
                        "created_at":"2026-01-01T10:00:00Z"})"));
    EXPECT_EQ(directInserted.count(), 1);
    EXPECT_EQ(direct.rowCount(), 2);
    EXPECT_EQ(direct.style(), RowStyle::Direct);
    EXPECT_FALSE(direct.messageAt(0).has_value()) << "direct rows carry no channel message";
}

} // namespace
