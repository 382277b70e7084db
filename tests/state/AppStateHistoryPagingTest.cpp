/*
 * Drives loading of older history through the app state: `selectChannel` or `openDm` fetch a first
 * answer, then `loadOlderMessages` or `loadOlderDmMessages` fetch earlier pages. `ScriptedPaging`
 * points the fixture's API client at a `FakeHttpServer`, whose answers are queued with
 * `routeOnce`, fixed with `route`, or held and later sent with `release`. That lets a test overlap
 * a page with a channel switch, a reveal or a failure. Assertions read back list size and order,
 * request targets and counts, `historyComplete`, `isLoadingOlder` and emitted signals.
 * `ScriptedDmPaging` repeats the checks on conversation endpoints. `LivePaging` fills a real
 * server through `LiveFixture`, pages back as a second user and compares ids with what was sent.
 */
#include "FakeHttpServer.h"
#include "LiveFixture.h"
#include "StateFixture.h"
#include "core/APIClient.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Loading older messages: pages asked for with before= and limit=, put in
// front of the list once each, against a scripted server for the edge cases
// and against the local server for a long channel.

namespace {

// Ids are zero-padded to four digits, so they keep their numeric order and a test can write the
// expected before= id literally. For example, i=150 gives id "m0150" and a time of day of 10:02:30
// (150/60 = 2, 150%60 = 30).
QByteArray messagesJson(const QString &channel, int first, int last)
{
    QJsonArray out;
    for (int i = first; i <= last; ++i)
        out.append(QJsonObject{{"id", QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'))},
                               {"channel_id", channel},
                               {"author", QJsonObject{{"id", "u"}, {"username", "u"}}},
                               {"content", QStringLiteral("<p>%1</p>").arg(i)},
                               {"created_at", QStringLiteral("2026-12-13T10:%1:%2Z")
                                                  .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                  .arg(i % 60, 2, 10, QLatin1Char('0'))}});
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

class ScriptedPaging : public ::testing::Test {
protected:
    // This runs before every test so that each request the state makes lands on the scripted
    // server.
    void SetUp() override
    {
        f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
    }

    // Gives an ordered snapshot of the loaded ids, used to prove that a page added nothing.
    QStringList ids() const
    {
        QStringList out;
        for (const Message &m : f.state->messages())
            out << m.id;
        return out;
    }

    // The count matches the path whatever query follows it, so the first answer and every page are
    // counted alike.
    int historyRequests() const
    {
        return http.count("GET", QStringLiteral("/api/v1/channels/c1/messages"));
    }

    // Members are built in declaration order and destroyed in reverse, so the server outlives the
    // fixture that talks to it.
    FakeHttpServer http;
    StateFixture f;
};

// 500 messages (150–649) is a full first answer, so history stays open. The next page (50–149) is
// exactly the limit of 100. It is asked for before the oldest loaded id, "m0150", and goes in
// front once, so the old first message moves to index 100. The final page (0–49) holds 50, which
// is fewer than 100, so history becomes complete at 650 and a further call sends no request.
TEST_F(ScriptedPaging, AFullFirstAnswerLeavesOlderPagesToLoadAndAPagePrependsOnce)
{
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 150, 649)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    ASSERT_EQ(f.state->messages().size(), 500);
    EXPECT_FALSE(f.state->historyComplete());

    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 50, 149)));
    QSignalSpy prepended(f.state.get(), &AppState::messagesPrepended);
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(http.requests().last().target,
              QStringLiteral("/api/v1/channels/c1/messages?before=m0150&limit=100"));
    ASSERT_EQ(prepended.size(), 1);
    // The signal's argument is the number of messages put in front.
    EXPECT_EQ(prepended.first().first().toInt(), 100);
    ASSERT_EQ(f.state->messages().size(), 600);
    EXPECT_EQ(f.state->messages().first().id, QStringLiteral("m0050"));
    EXPECT_EQ(f.state->messages().at(100).id, QStringLiteral("m0150"));
    EXPECT_FALSE(f.state->historyComplete());

    // A page shorter than asked is the start of the channel.
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 0, 49)));
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(f.state->messages().size(), 650);
    EXPECT_TRUE(f.state->historyComplete());
    const int asked = historyRequests();
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(historyRequests(), asked) << "a complete history asks for nothing";
}

// 42 messages is fewer than a full first answer, so history is complete at once. The route would
// answer any number of requests, so a count of 1 proves no page was asked for.
TEST_F(ScriptedPaging, AShortFirstAnswerIsTheWholeHistory)
{
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"),
               FakeHttpResponse::json(200, messagesJson("c1", 0, 41)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    EXPECT_TRUE(f.state->historyComplete());
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(historyRequests(), 1);
}

// The page comes back holding only messages already loaded. The state treats that as the end:
// nothing is added and history is marked complete. The third call asks nothing, so the total stays
// at 2.
TEST_F(ScriptedPaging, AServerThatIgnoresPagingEndsTheHistoryWithoutDuplicates)
{
    // Every answer is the newest 500 again, whatever the query says.
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"),
               FakeHttpResponse::json(200, messagesJson("c1", 100, 599)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    ASSERT_FALSE(f.state->historyComplete());
    const QStringList before = ids();
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_TRUE(f.state->historyComplete());
    EXPECT_EQ(ids(), before);
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(historyRequests(), 2);
}

// The page is held so that a second call arrives while it is still pending. That call returns
// false without a request, leaving the count at the first answer plus the held page.
TEST_F(ScriptedPaging, OneRequestAtATimeAndAPageForALeftChannelIsDropped)
{
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 100, 599)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"), FakeHttpResponse::held());
    auto first = f.state->loadOlderMessages();
    // This pumps the event loop for up to 5000 ms until the held request reaches the server, so
    // the state is truly mid-request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    EXPECT_TRUE(f.state->isLoadingOlder());
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages())) << "a second page waits its turn";
    EXPECT_EQ(historyRequests(), 2);

    // The user moves to another channel before the page arrives.
    http.route("GET", QStringLiteral("/api/v1/channels/c2/messages"),
               FakeHttpResponse::json(200, messagesJson("c2", 0, 9)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c2", "random")));
    // The c1 page arrives after c2 has loaded. It must be dropped: the call reports false, c2's 10
    // messages stay as they are, and the loading flag clears.
    http.release(FakeHttpResponse::json(200, messagesJson("c1", 0, 99)));
    EXPECT_FALSE(QCoro::waitFor(std::move(first)));
    ASSERT_EQ(f.state->messages().size(), 10);
    EXPECT_EQ(f.state->messages().first().channelId, QStringLiteral("c2"));
    EXPECT_FALSE(f.state->isLoadingOlder());
}

// While c2's first answer is held, a page request is refused outright and no loading flag is set.
TEST_F(ScriptedPaging, NoPageIsAskedForWhileANewChannelsHistoryIsOnItsWay)
{
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"),
               FakeHttpResponse::json(200, messagesJson("c1", 100, 599)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    ASSERT_FALSE(f.state->historyComplete());

    // Until c2's history arrives the list still holds c1's messages: a page
    // asked for now would name a c1 message as c2's boundary.
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c2/messages"), FakeHttpResponse::held());
    auto selecting = f.state->selectChannel(StateFixture::channel("c2", "random"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_FALSE(f.state->isLoadingOlder());
    http.release(FakeHttpResponse::json(200, messagesJson("c2", 100, 599)));
    QCoro::waitFor(std::move(selecting));
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/channels/c2/messages")), 1);
    // Google Test only builds the streamed message when the check fails, so `lastError()` is
    // dereferenced only when it holds a value.
    EXPECT_FALSE(f.state->lastError().has_value()) << f.state->lastError()->toStdString();

    // Once it is there, paging works from c2's own oldest message.
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c2/messages"),
                   FakeHttpResponse::json(200, messagesJson("c2", 50, 99)));
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(http.requests().last().target,
              QStringLiteral("/api/v1/channels/c2/messages?before=m0100&limit=100"));
}

// Opening c2 resets `historyComplete` to false even though c1's was true. The refused page is
// confirmed by the total of 2 requests: c1's answer and c2's.
TEST_F(ScriptedPaging, NothingOlderIsAskedForBeforeTheChannelsFirstAnswer)
{
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 0, 9)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    ASSERT_TRUE(f.state->historyComplete());
    // #random opens; its history is on its way and #general's rows still show.
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c2/messages"), FakeHttpResponse::held());
    auto opening = f.state->selectChannel(StateFixture::channel("c2", "random"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    EXPECT_FALSE(f.state->historyComplete());
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_FALSE(f.state->isLoadingOlder());
    http.release(FakeHttpResponse::json(200, messagesJson("c2", 100, 599)));
    QCoro::waitFor(std::move(opening));
    ASSERT_EQ(f.state->messages().size(), 500);
    EXPECT_EQ(http.requests().size(), 2) << "no page was asked for with #general's oldest";
    // `value_or` lets an absent error and an empty one both pass.
    EXPECT_TRUE(f.state->lastError().value_or(QString()).isEmpty());
}

// The held page covers 0–99 and the reveal target, "m0010", is not yet loaded (100–599). The
// reveal waits for that page instead of sending its own request. When the page lands it finds the
// target, signals once, and the list grows to 600 with only 2 requests.
TEST_F(ScriptedPaging, ARevealWaitsForAPageAlreadyOnItsWay)
{
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 100, 599)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    // Scrolling asked for the page before; then a search result far back is chosen.
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"), FakeHttpResponse::held());
    auto scrolled = f.state->loadOlderMessages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    // The target is decoded from the same JSON shape the server sends, so it matches what the page
    // will contain.
    const Message target = decodeJson<QList<Message>>(messagesJson("c1", 10, 10)).value().first();
    QSignalSpy revealed(f.state.get(), &AppState::messageRevealRequested);
    auto reveal = f.state->revealMessage(target);
    http.release(FakeHttpResponse::json(200, messagesJson("c1", 0, 99)));
    EXPECT_TRUE(QCoro::waitFor(std::move(reveal)));
    EXPECT_TRUE(QCoro::waitFor(std::move(scrolled)));
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed.first().first().toString(), target.id);
    EXPECT_EQ(historyRequests(), 2) << "the page on its way was not asked for again";
    EXPECT_EQ(f.state->messages().size(), 600);
}

// A 500 answer makes the call return false and surfaces the server's own error text. History stays
// incomplete and the loading flag clears, so the same page can be requested again and then
// prepends its 100.
TEST_F(ScriptedPaging, AFailedPageReportsTheErrorAndCanBeAskedAgain)
{
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 100, 599)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(500, R"({"error":"Database is busy"})"));
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Database is busy"));
    EXPECT_FALSE(f.state->historyComplete());
    EXPECT_FALSE(f.state->isLoadingOlder());
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 0, 99)));
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderMessages()));
    EXPECT_EQ(f.state->messages().size(), 600);
}

// Message m0005 is older than anything loaded (100–599). Update, delete and reaction events for it
// must leave the list equal and emit no `messagesChanged`.
TEST_F(ScriptedPaging, EventsForMessagesNotLoadedChangeNothing)
{
    http.routeOnce("GET", QStringLiteral("/api/v1/channels/c1/messages"),
                   FakeHttpResponse::json(200, messagesJson("c1", 100, 599)));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c1", "general")));
    const QList<Message> before = f.state->messages();
    QSignalSpy changed(f.state.get(), &AppState::messagesChanged);
    const QJsonObject old =
        QJsonDocument::fromJson(messagesJson("c1", 5, 5)).array().first().toObject();
    QJsonObject edited = old;
    edited.insert("content", "<p>edited</p>");
    f.state->handle(QStringLiteral("message.updated"), edited);
    f.state->handle(QStringLiteral("message.deleted"),
                    QJsonObject{{"message_id", old.value("id")}, {"channel_id", "c1"}});
    f.state->handle(QStringLiteral("reaction.updated"), QJsonObject{{"message_id", old.value("id")},
                                                                    {"channel_id", "c1"},
                                                                    {"reactions", QJsonArray{}}});
    EXPECT_EQ(f.state->messages(), before);
    EXPECT_EQ(changed.size(), 0);
}

// A direct conversation pages back the same way, through its own history.
QByteArray dmJson(const QString &conversation, int first, int last)
{
    // Conversation messages use a "d" prefix and carry `conversation_id` and an explicit `deleted`
    // flag instead of `channel_id`.
    QJsonArray out;
    for (int i = first; i <= last; ++i)
        out.append(QJsonObject{{"id", QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0'))},
                               {"conversation_id", conversation},
                               {"deleted", false},
                               {"author", QJsonObject{{"id", "u"}, {"username", "u"}}},
                               {"content", QStringLiteral("<p>%1</p>").arg(i)},
                               {"created_at", QStringLiteral("2026-12-13T10:%1:%2Z")
                                                  .arg(i / 60, 2, 10, QLatin1Char('0'))
                                                  .arg(i % 60, 2, 10, QLatin1Char('0'))}});
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// Only the id and the other user's id and username are filled; everything else keeps its default.
DMConversation conversation(const QString &id)
{
    DMConversation c;
    c.id = id;
    c.user.id = QStringLiteral("u-") + id;
    c.user.username = QStringLiteral("bob");
    return c;
}

// This inherits the fake server and its setup, so DM requests reach the same scripted routes.
class ScriptedDmPaging : public ScriptedPaging {
protected:
    QStringList dmIds() const
    {
        QStringList out;
        for (const DMMessage &m : f.state->dmMessages())
            out << m.id;
        return out;
    }

    int dmRequests(const QString &id = QStringLiteral("q1")) const
    {
        return http.count("GET", QStringLiteral("/api/v1/dm/") + id + QStringLiteral("/messages"));
    }

    static QString path(const QString &id = QStringLiteral("q1"))
    {
        return QStringLiteral("/api/v1/dm/") + id + QStringLiteral("/messages");
    }
};

// This follows the channel case: 500, then a full page of 100 before "d0150", then a short page of
// 50, which ends the conversation at 650.
TEST_F(ScriptedDmPaging, PagesArePutInFrontOnceUntilAShortPageEndsTheConversation)
{
    http.routeOnce("GET", path(), FakeHttpResponse::json(200, dmJson("q1", 150, 649)));
    QCoro::waitFor(f.state->openDm(conversation("q1")));
    ASSERT_EQ(f.state->dmMessages().size(), 500);
    EXPECT_FALSE(f.state->dmHistoryComplete());

    http.routeOnce("GET", path(), FakeHttpResponse::json(200, dmJson("q1", 50, 149)));
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderDmMessages()));
    EXPECT_EQ(http.requests().last().target, path() + QStringLiteral("?before=d0150&limit=100"));
    ASSERT_EQ(f.state->dmMessages().size(), 600);
    EXPECT_EQ(f.state->dmMessages().first().id, QStringLiteral("d0050"));
    EXPECT_EQ(f.state->dmMessages().at(100).id, QStringLiteral("d0150"));
    EXPECT_FALSE(f.state->dmHistoryComplete());

    http.routeOnce("GET", path(), FakeHttpResponse::json(200, dmJson("q1", 0, 49)));
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderDmMessages()));
    EXPECT_EQ(f.state->dmMessages().size(), 650);
    EXPECT_TRUE(f.state->dmHistoryComplete());
    const int asked = dmRequests();
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderDmMessages()));
    EXPECT_EQ(dmRequests(), asked) << "a complete conversation asks for nothing";
}

// A 42-message first answer ends "q1" at once. For "q2", a page that only repeats loaded messages
// ends paging with the ids unchanged, after exactly 2 requests.
TEST_F(ScriptedDmPaging, AShortFirstAnswerOrAServerThatIgnoresPagingEndsWithoutDuplicates)
{
    http.route("GET", path(), FakeHttpResponse::json(200, dmJson("q1", 0, 41)));
    QCoro::waitFor(f.state->openDm(conversation("q1")));
    EXPECT_TRUE(f.state->dmHistoryComplete());
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderDmMessages()));
    EXPECT_EQ(dmRequests(), 1);

    // Every answer is the newest 500 again, whatever the query says.
    http.route("GET", path(QStringLiteral("q2")),
               FakeHttpResponse::json(200, dmJson("q2", 100, 599)));
    QCoro::waitFor(f.state->openDm(conversation("q2")));
    ASSERT_FALSE(f.state->dmHistoryComplete());
    const QStringList before = dmIds();
    EXPECT_TRUE(QCoro::waitFor(f.state->loadOlderDmMessages()));
    EXPECT_TRUE(f.state->dmHistoryComplete());
    EXPECT_EQ(dmIds(), before);
    EXPECT_EQ(dmRequests(QStringLiteral("q2")), 2);
}

// A page asked for while the first answer is held is refused with no extra request.
TEST_F(ScriptedDmPaging, NothingIsAskedBeforeTheFirstAnswerAndAPageForALeftConversationIsDropped)
{
    http.routeOnce("GET", path(), FakeHttpResponse::held());
    auto opening = f.state->openDm(conversation("q1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderDmMessages()));
    EXPECT_EQ(dmRequests(), 1);
    http.release(FakeHttpResponse::json(200, dmJson("q1", 100, 599)));
    QCoro::waitFor(std::move(opening));
    ASSERT_EQ(f.state->dmMessages().size(), 500);

    http.routeOnce("GET", path(), FakeHttpResponse::held());
    auto page = f.state->loadOlderDmMessages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    EXPECT_TRUE(f.state->isLoadingOlderDm());
    EXPECT_FALSE(QCoro::waitFor(f.state->loadOlderDmMessages())) << "one page at a time";

    http.route("GET", path(QStringLiteral("q2")), FakeHttpResponse::json(200, dmJson("q2", 0, 9)));
    QCoro::waitFor(f.state->openDm(conversation("q2")));
    http.release(FakeHttpResponse::json(200, dmJson("q1", 0, 99)));
    EXPECT_FALSE(QCoro::waitFor(std::move(page)));
    ASSERT_EQ(f.state->dmMessages().size(), 10);
    EXPECT_EQ(f.state->dmMessages().first().conversationId, QStringLiteral("q2"));
    EXPECT_FALSE(f.state->isLoadingOlderDm());
    // Switching away leaves `dmHistoryComplete` describing the new conversation. "q2"'s first
    // answer of 10 is short, so it reads true.
    EXPECT_TRUE(f.state->dmHistoryComplete());
}

using LivePaging = LiveFixture;

// 620 messages are sent over the socket, and the sender waits up to 60 s until its own list holds
// all of them. The second user's first answer holds `kFirstHistoryAnswer`. The remaining 120
// arrive as a full page of 100 and a short page of 20. The loop cap of 10 stops a runaway if
// completion is never reached. The final id list must equal the sender's exactly, which rules out
// gaps, duplicates and misordering.
TEST_F(LivePaging, ScrollingBackReachesTheFirstMessageWithEveryMessageOnce)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    const QString general = (*alice)->currentChannel()->id;
    constexpr int kSent = 620;
    for (int i = 0; i < kSent; ++i)
        (*alice)->ws().send(
            QStringLiteral("message.send"),
            QJsonObject{{"channel_id", general}, {"content", QStringLiteral("<p>%1</p>").arg(i)}});
    ASSERT_TRUE(eventually([&] { return (*alice)->messages().size() == kSent; }, 60000));
    QStringList sent;
    for (const Message &m : (*alice)->messages())
        sent << m.id;

    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(bob);
    ASSERT_EQ((*bob)->messages().size(), AppState::kFirstHistoryAnswer);
    EXPECT_FALSE((*bob)->historyComplete());
    int pages = 0;
    while (!(*bob)->historyComplete() && pages < 10) {
        ASSERT_TRUE(QCoro::waitFor((*bob)->loadOlderMessages()));
        ++pages;
    }
    EXPECT_EQ(pages, 2); // 100, then the last 20
    QStringList loaded;
    for (const Message &m : (*bob)->messages())
        loaded << m.id;
    EXPECT_EQ(loaded, sent);
}

TEST_F(LivePaging, RevealingAnOldMessageLoadsPagesUntilItIsThere)
{
    createChannel(QStringLiteral("random"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    const QString general = (*alice)->currentChannel()->id;
    constexpr int kSent = 560;
    for (int i = 0; i < kSent; ++i)
        (*alice)->ws().send(
            QStringLiteral("message.send"),
            QJsonObject{{"channel_id", general}, {"content", QStringLiteral("<p>%1</p>").arg(i)}});
    ASSERT_TRUE(eventually([&] { return (*alice)->messages().size() == kSent; }, 60000));
    // The list is kept oldest first, as the prepend tests show, so its first entry is the first
    // message sent.
    const Message oldest = (*alice)->messages().first();

    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(bob);
    // Bob reads another channel: the reveal opens the message's own.
    QCoro::waitFor((*bob)->selectChannel(*channelNamed(**bob, QStringLiteral("random"))));
    QSignalSpy revealed(bob->state.get(), &AppState::messageRevealRequested);
    // The reveal must switch the second user back to the message's channel and page back until the
    // oldest message heads the list.
    EXPECT_TRUE(QCoro::waitFor((*bob)->revealMessage(oldest)));
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed.first().first().toString(), oldest.id);
    EXPECT_EQ((*bob)->currentChannel()->id, general);
    EXPECT_EQ((*bob)->messages().first().id, oldest.id);
}

// Each send is awaited in turn, so the sender's list holds all 620 without polling. The receiver
// loads conversations for its current workspace, opens the single one, and must reach the same 2
// pages with the same ids.
TEST_F(LivePaging, AConversationScrolledBackHoldsEveryMessageOnce)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    QCoro::waitFor((*alice)->openDm(bob->userId));
    ASSERT_TRUE((*alice)->isDmActive());
    constexpr int kSent = 620;
    for (int i = 0; i < kSent; ++i)
        QCoro::waitFor(
            (*alice)->sendDm(QStringLiteral("<p>%1</p>").arg(i), QString::number(i), std::nullopt));
    ASSERT_EQ((*alice)->dmMessages().size(), kSent);
    QStringList sent;
    for (const DMMessage &m : (*alice)->dmMessages())
        sent << m.id;

    QCoro::waitFor((*bob)->loadConversations((*bob)->currentSummary()->id));
    ASSERT_EQ((*bob)->conversations().size(), 1);
    QCoro::waitFor((*bob)->openDm((*bob)->conversations().first()));
    ASSERT_EQ((*bob)->dmMessages().size(), AppState::kFirstHistoryAnswer);
    int pages = 0;
    while (!(*bob)->dmHistoryComplete() && pages < 10) {
        ASSERT_TRUE(QCoro::waitFor((*bob)->loadOlderDmMessages()));
        ++pages;
    }
    EXPECT_EQ(pages, 2); // 100, then the last 20
    QStringList loaded;
    for (const DMMessage &m : (*bob)->dmMessages())
        loaded << m.id;
    EXPECT_EQ(loaded, sent);
}

} // namespace
