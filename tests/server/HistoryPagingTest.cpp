/*
 * Tests paging of message history over REST for channels, thread replies and direct conversations,
 * using the `before` and `limit` query items. The HistoryPaging fixture fills history through a
 * WebSocket client so that ids and order come from the server. It also collects the ids from each
 * reply and builds query strings. The tests compare the returned ids with slices of the ids sent.
 * Replies are expected oldest first, `before` must name a message of the same history, and `limit`
 * must be a whole number from 1 to 500.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <QUrlQuery>

namespace {

// A channel (or conversation, or thread) filled through the socket, so that
// every message gets the server's own ids, times and order.
class HistoryPaging : public ServerFixture {
protected:
    // Sends `count` messages as alice and returns their ids in sending order.
    QStringList sendMessages(int count, const QString &prefix,
                             const std::optional<QString> &parentId = {})
    {
        // A fresh socket as alice for each batch; it closes when the helper returns.
        WsTestClient a;
        EXPECT_TRUE(a.open(server.baseUrl(), alice.accessToken));
        // A message sent with a parent_id is announced as thread.new, any other as message.new, so
        // the helper waits for whichever the batch produces.
        const QString type =
            parentId ? QStringLiteral("thread.new") : QStringLiteral("message.new");
        // Everything is sent before any event is awaited, so the server receives the batch as one
        // burst.
        for (int i = 0; i < count; ++i) {
            QJsonObject d{{"channel_id", generalId},
                          {"content", QStringLiteral("<p>%1 %2</p>").arg(prefix).arg(i)}};
            if (parentId)
                d.insert("parent_id", *parentId);
            a.send("message.send", d);
        }
        // One event is awaited per message sent. The order of the events gives the ids in the
        // server's own order.
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            const auto event = a.waitFor(type);
            // On a timeout collecting stops early, and the size check below then fails the test.
            if (!event)
                break;
            // A thread event carries the message under "message". If that object is empty, the id
            // is read from the event itself.
            const QJsonObject message = parentId ? event->value("message").toObject() : *event;
            ids << (message.isEmpty() ? event->value("id").toString()
                                      : message.value("id").toString());
        }
        EXPECT_EQ(ids.size(), count);
        return ids;
    }

    // Returns the id of each array element in reply order. A reply whose data is not an array
    // gives an empty list.
    QStringList idsOf(const LocalServer::Reply &reply) const
    {
        QStringList ids;
        for (const auto &m : reply.data.toArray())
            ids << m.toObject().value("id").toString();
        return ids;
    }

    LocalServer::Reply page(const QString &path, const QList<QPair<QString, QString>> &items,
                            const LocalServer::Account &who)
    {
        QUrlQuery query;
        for (const auto &[key, value] : items)
            query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        const QString q = query.toString(QUrl::FullyEncoded);
        // With no items the bare path is requested, without a trailing '?'.
        return get(q.isEmpty() ? path : path + QLatin1Char('?') + q, who);
    }

    QString channelPath() const
    {
        return QStringLiteral("/api/v1/channels/%1/messages").arg(generalId);
    }
};

TEST_F(HistoryPaging, WithoutItemsTheAnswerIsTheNewestFiveHundredOldestFirst)
{
    const QStringList sent = sendMessages(520, "m");
    const auto reply = get(channelPath(), bob);
    ASSERT_EQ(reply.status, 200);
    // Of 520 messages, the newest 500 are those at indexes 20 to 519, returned oldest first.
    EXPECT_EQ(idsOf(reply), sent.mid(20));
}

TEST_F(HistoryPaging, BeforeAndLimitSelectTheMessagesJustOlder)
{
    const QStringList sent = sendMessages(30, "m");
    struct Case {
        std::optional<int> beforeIndex;
        std::optional<QString> limit;
        QStringList expected;
    };
    // Traces: with no before and limit 5 the result is indexes 25 to 29. Before 10 with limit 3
    // gives 7, 8, 9. Before 3 with limit 500 gives only the three messages that exist, 0 to 2.
    // Before 0 gives nothing.
    const QList<Case> cases{
        {{}, QStringLiteral("5"), sent.mid(25)},
        {10, {}, sent.mid(0, 10)},
        {10, QStringLiteral("3"), sent.mid(7, 3)},
        {3, QStringLiteral("500"), sent.mid(0, 3)},
        {0, QStringLiteral("10"), {}},
        {29, QStringLiteral("1"), sent.mid(28, 1)},
    };
    for (const Case &c : cases) {
        QList<QPair<QString, QString>> items;
        if (c.beforeIndex)
            items << qMakePair(QStringLiteral("before"), sent[*c.beforeIndex]);
        if (c.limit)
            items << qMakePair(QStringLiteral("limit"), *c.limit);
        const auto reply = page(channelPath(), items, bob);
        ASSERT_EQ(reply.status, 200) << reply.raw.toStdString();
        // A missing before prints as -1 and a missing limit as empty, so each failing case can be
        // told apart.
        EXPECT_EQ(idsOf(reply), c.expected) << "before " << c.beforeIndex.value_or(-1) << " limit "
                                            << c.limit.value_or(QString()).toStdString();
    }
}

TEST_F(HistoryPaging, WalkingBackInPagesGivesEveryMessageOnceWhileNewOnesArrive)
{
    // Sent in one burst, so many share their creation second.
    const QStringList sent = sendMessages(40, "old");
    // The first page is the newest seven of the forty, indexes 33 to 39.
    QStringList seen = idsOf(page(channelPath(), {{"limit", "7"}}, bob));
    ASSERT_EQ(seen.size(), 7);
    // These newer messages come after the first page. Later pages go back from `before`, so they
    // must never appear, and the final list equals only the forty old ones.
    sendMessages(5, "new"); // arrive between two page requests
    // Forty messages at seven per page take one first page and five more (7, 7, 7, 7, 5). The last
    // page is short, which ends the loop; the guard of 20 only caps a runaway.
    for (int guard = 0; guard < 20; ++guard) {
        const auto reply = page(channelPath(), {{"before", seen.first()}, {"limit", "7"}}, bob);
        ASSERT_EQ(reply.status, 200);
        const QStringList older = idsOf(reply);
        seen = older + seen;
        if (older.size() < 7)
            break;
    }
    // Exact equality means no gaps and no duplicates, even among messages with the same creation
    // second.
    EXPECT_EQ(seen, sent);
}

TEST_F(HistoryPaging, ADeletedMessageStillMarksItsPlace)
{
    const QStringList sent = sendMessages(6, "m");
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    // Index 3 is deleted and then used as `before`. It must still mark its place, so indexes 0 to
    // 2 come back.
    a.send("message.delete", QJsonObject{{"message_id", sent[3]}});
    ASSERT_TRUE(a.waitFor("message.deleted"));
    const auto reply = page(channelPath(), {{"before", sent[3]}}, bob);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(idsOf(reply), sent.mid(0, 3));
}

TEST_F(HistoryPaging, BadItemsAreRefusedWithAClearText)
{
    const QStringList sent = sendMessages(2, "m");
    // A thread reply to the first message, later used as a `before` that belongs to another
    // history.
    const QStringList replies = sendMessages(1, "reply", sent[0]);
    const QString otherChannel = [&] {
        const auto made = call("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(serverId),
                               QJsonObject{{"name", "other"}, {"type", "text"}}, alice);
        return made.data.toObject().value("id").toString();
    }();
    ASSERT_FALSE(otherChannel.isEmpty());
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    // A message in a different channel, so that its id exists but is not part of #general's
    // history.
    a.send("message.send", QJsonObject{{"channel_id", otherChannel}, {"content", "<p>x</p>"}});
    const auto elsewhere = a.waitFor("message.new");
    ASSERT_TRUE(elsewhere);

    // Zero, above 500, negative, non-numeric, fractional, empty, a leading space and a plus sign
    // must all give 400 with the same text.
    const QList<QPair<QString, QString>> limits{{"limit", "0"},   {"limit", "501"}, {"limit", "-1"},
                                                {"limit", "abc"}, {"limit", "1.5"}, {"limit", ""},
                                                {"limit", " 5"},  {"limit", "+5"}};
    for (const auto &item : limits) {
        const auto reply = page(channelPath(), {item}, bob);
        EXPECT_EQ(reply.status, 400) << item.second.toStdString();
        EXPECT_EQ(reply.error(), QStringLiteral("limit must be a whole number from 1 to 500"));
    }
    // Nonexistent, empty, another channel's message, and a thread reply all count as naming no
    // message of this channel.
    const QStringList unknownBefore{QStringLiteral("no-such-message"), QString(),
                                    elsewhere->value("id").toString(), replies[0]};
    for (const QString &before : unknownBefore) {
        const auto reply = page(channelPath(), {{"before", before}}, bob);
        EXPECT_EQ(reply.status, 400) << before.toStdString();
        EXPECT_EQ(reply.error(), QStringLiteral("before names no message of this history"));
    }
    // Access is decided before the items are looked at.
    EXPECT_EQ(page(channelPath(), {{"limit", "0"}}, carol).status, 404);
}

TEST_F(HistoryPaging, ThreadRepliesPageBehindTheirParent)
{
    const QString parent = sendMessages(1, "parent")[0];
    const QStringList replies = sendMessages(12, "reply", parent);
    const QString path = QStringLiteral("/api/v1/messages/%1/thread").arg(parent);

    const QStringList whole = idsOf(get(path, bob));
    // The thread history starts with the parent, followed by its replies in order.
    EXPECT_EQ(whole, QStringList{parent} + replies);

    const QStringList newest = idsOf(page(path, {{"limit", "5"}}, bob));
    // The parent comes first on every page and is not counted in the limit, so limit 5 gives the
    // parent plus replies 7 to 11.
    EXPECT_EQ(newest, QStringList{parent} + replies.mid(7));
    const QStringList older = idsOf(page(path, {{"before", replies[7]}, {"limit", "5"}}, bob));
    EXPECT_EQ(older, QStringList{parent} + replies.mid(2, 5));
    // The parent itself cannot serve as `before` for its thread.
    EXPECT_EQ(page(path, {{"before", parent}}, bob).status, 400);
}

TEST_F(HistoryPaging, ConversationHistoryPagesLikeAChannel)
{
    // Opens alice's conversation with bob in this workspace. Its messages are posted over REST,
    // and each reply must give 201 with the new id.
    const auto opened = call("POST", "/api/v1/dm",
                             QJsonObject{{"user_id", bob.userId}, {"server_id", serverId}}, alice);
    const QString id = opened.data.toObject().value("id").toString();
    const QString path = QStringLiteral("/api/v1/dm/%1/messages").arg(id);
    QStringList sent;
    for (int i = 0; i < 9; ++i) {
        const auto reply =
            call("POST", path, QJsonObject{{"content", QStringLiteral("<p>%1</p>").arg(i)}}, alice);
        ASSERT_EQ(reply.status, 201);
        sent << reply.data.toObject().value("id").toString();
    }
    // Nine messages at four per page: indexes 5 to 8 first, then 1 to 4 before index 5, then only
    // 0 before index 1.
    EXPECT_EQ(idsOf(page(path, {{"limit", "4"}}, bob)), sent.mid(5));
    EXPECT_EQ(idsOf(page(path, {{"before", sent[5]}, {"limit", "4"}}, bob)), sent.mid(1, 4));
    EXPECT_EQ(idsOf(page(path, {{"before", sent[1]}, {"limit", "4"}}, bob)), sent.mid(0, 1));
    EXPECT_EQ(page(path, {{"before", "nope"}}, bob).status, 400);
    // Carol is outside the conversation and gets 404 even with an invalid limit.
    EXPECT_EQ(page(path, {{"limit", "0"}}, carol).status, 404);
}

} // namespace
