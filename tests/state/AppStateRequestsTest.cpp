/*
 * Checks the exact HTTP requests and socket frames behind AppState's operations. A
 * `FakeHttpServer` answers scripted routes and records each request. A local `QWebSocketServer`
 * collects the binary frames the state's socket sends, parsed as JSON into `frames`. `SetUp`
 * points the session's socket URL and the API client at these two servers and starts the socket.
 * Tests then await the state's coroutines with `QCoro::waitFor` and inspect request bodies,
 * targets, counts and frames.
 */
#include "FakeHttpServer.h"
#include "StateFixture.h"
#include "core/APIClient.h"
#include "core/WSClient.h"

#include <QJsonArray>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

// The exact requests and socket frames of the operations: a scripted HTTP
// server for the REST side and a WebSocket server for the realtime side.

namespace {

// The channel created by `createChannel`, id "new" with type voice.
const QByteArray kChannelJson =
    R"({"id":"new","server_id":"s1","name":"x","type":"voice","position":3,"position_in_category":0})";
// Workspace detail after creation, listing c1 and "new". It is also the default answer for
// workspace s1.
const QByteArray kDetailJson =
    R"({"server":{"id":"s1","name":"W","owner_id":"me"},"channels":[
        {"id":"c1","server_id":"s1","name":"general","type":"text","position":0,"position_in_category":0},
        {"id":"new","server_id":"s1","name":"x","type":"voice","position":3,"position_in_category":0}],
       "categories":[],"members":[]})";

class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which is then used to build `serverURL`.
        ASSERT_TRUE(ws.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&ws, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *peer = ws.nextPendingConnection()) {
                peer->setParent(&ws); // handed over, not owned: deleted with the server
                // Only binary frames are recorded, so everything the state sends is expected as
                // binary JSON.
                QObject::connect(peer, &QWebSocket::binaryMessageReceived,
                                 [this](const QByteArray &frame) {
                                     frames.append(QJsonDocument::fromJson(frame).object());
                                 });
            }
        });
        // The session's `serverURL` points the state's socket at the local server's port.
        f.session.serverURL = QStringLiteral("http://127.0.0.1:%1").arg(ws.serverPort());
        // REST calls go to the fake HTTP server, using the tokens "tok" and "ref".
        f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        f.state->ws().start();
        // Default routes for the workspace detail, the conversation list and the groups. Tests may
        // route more paths or replace these.
        http.route("GET", QStringLiteral("/api/v1/servers/s1"),
                   FakeHttpResponse::json(200, kDetailJson));
        http.route("GET", QStringLiteral("/api/v1/dm"), FakeHttpResponse::json(200, "[]"));
        http.route("GET", QStringLiteral("/api/v1/servers/s1/groups"),
                   FakeHttpResponse::json(200, "[]"));
    }

    void selectWorkspace()
    {
        // Makes s1, owned by "me", the current workspace without any request.
        f.state->setServerForTesting(Server{QStringLiteral("s1"), QStringLiteral("W"), std::nullopt,
                                            QStringLiteral("me"), std::nullopt},
                                     std::nullopt);
    }

    // Searches from the newest request backwards, so it returns the body of the last matching
    // request; it returns an empty object if none matched.
    QJsonObject lastBody(const QByteArray &method, const QString &path) const
    {
        for (qsizetype i = http.requests().size() - 1; i >= 0; --i) {
            const FakeHttpRequest &r = http.requests().at(i);
            if (r.method == method && r.path() == path)
                return QJsonDocument::fromJson(r.body).object();
        }
        return {};
    }

    // Uses the raw target, query included, so the tests see the exact percent-encoding that was
    // sent.
    QStringList targets() const
    {
        QStringList out;
        for (const FakeHttpRequest &r : http.requests())
            out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.target;
        return out;
    }

    FakeHttpServer http;
    QWebSocketServer ws{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QList<QJsonObject> frames;
    StateFixture f;
};

TEST_F(Requests, SelectChannelSortsHistoryThenAnnouncesTheView)
{
    // History arrives out of order, and two entries share a timestamp.
    http.route("GET", QStringLiteral("/api/v1/channels/c2/messages"),
               FakeHttpResponse::json(200, R"([
        {"id":"b","channel_id":"c2","author":{"id":"u","username":"u"},"created_at":"2026-12-13T10:00:02Z"},
        {"id":"a","channel_id":"c2","author":{"id":"u","username":"u"},"created_at":"2026-12-13T10:00:01Z"},
        {"id":"c","channel_id":"c2","author":{"id":"u","username":"u"},"created_at":"2026-12-13T10:00:02Z"}])"));
    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c2", "random")));
    ASSERT_EQ(f.state->messages().size(), 3);
    // The list is sorted by `created_at` ascending. "b" stays before "c" because it came first in
    // the answer.
    EXPECT_EQ(f.state->messages()[0].id, QStringLiteral("a"));
    EXPECT_EQ(f.state->messages()[1].id, QStringLiteral("b")) << "stable for equal times";
    EXPECT_EQ(f.state->messages()[2].id, QStringLiteral("c"));
    // After the history loads, the state announces `channel.view` for c2 on the socket.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty(); }, 3000));
    EXPECT_EQ(frames.first(),
              StateFixture::json(R"({"type":"channel.view","d":{"channel_id":"c2"}})"));
}

TEST_F(Requests, OpenDmLoadsInServerOrderThenAnnouncesTheView)
{
    // Here "y" has the later `created_at` but is listed first.
    http.route("GET", QStringLiteral("/api/v1/dm/d1/messages"), FakeHttpResponse::json(200, R"([
        {"id":"y","conversation_id":"d1","author":{"id":"u","username":"u"},"content":"","deleted":false,"created_at":"2"},
        {"id":"x","conversation_id":"d1","author":{"id":"u","username":"u"},"content":"","deleted":false,"created_at":"1"}])"));
    QCoro::waitFor(f.state->openDm(
        DMConversation{QStringLiteral("d1"), StateFixture::author("u", "u"), QString(), {}}));
    ASSERT_EQ(f.state->dmMessages().size(), 2);
    // DM history keeps the server's order and is not re-sorted.
    EXPECT_EQ(f.state->dmMessages()[0].id, QStringLiteral("y"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty(); }, 3000));
    EXPECT_EQ(frames.first(),
              StateFixture::json(R"({"type":"dm.view","d":{"conversation_id":"d1"}})"));
}

TEST_F(Requests, CreateChannelSendsNullCategoryAndOpensTheChannel)
{
    selectWorkspace();
    http.route("POST", QStringLiteral("/api/v1/servers/s1/channels"),
               FakeHttpResponse::json(201, kChannelJson));
    http.route("GET", QStringLiteral("/api/v1/channels/new/messages"),
               FakeHttpResponse::json(200, "[]"));
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"),
               FakeHttpResponse::json(200, "[]"));
    QCoro::waitFor(
        f.state->createChannel(QStringLiteral("x"), QStringLiteral("voice"), std::nullopt));
    const QJsonObject body = lastBody("POST", QStringLiteral("/api/v1/servers/s1/channels"));
    // `std::nullopt` becomes an explicit `"category_id":null`, not a missing key.
    EXPECT_EQ(body, StateFixture::json(R"({"name":"x","type":"voice","category_id":null})"));
    ASSERT_TRUE(f.state->currentChannel());
    // The new channel is opened even though it is voice. Its history is fetched exactly once, and
    // no error is left.
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("new")) << "opened, whatever its type";
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/channels/new/messages")), 1);
    EXPECT_FALSE(f.state->lastError().has_value());
}

TEST_F(Requests, IdentifiersStayInsideTheirPathSegment)
{
    selectWorkspace();
    http.setFallback([](const FakeHttpRequest &) { return FakeHttpResponse::json(204, ""); });
    // The group id "g/1" and the member id "../admin?x=1" are put into the path.
    QCoro::waitFor(f.state->removeGroupMember(Group{QStringLiteral("g/1"), {}, {}, {}, {}, {}},
                                              QStringLiteral("../admin?x=1")));
    // "/" becomes %2F, "?" becomes %3F and "=" becomes %3D, while the dots stay. Each id therefore
    // stays a single path segment.
    EXPECT_TRUE(targets().contains(
        QStringLiteral("DELETE /api/v1/servers/s1/groups/g%2F1/members/..%2Fadmin%3Fx%3D1")))
        << targets().join(u'\n').toStdString();
}

TEST_F(Requests, ChannelAccessBodiesAndNullAnswers)
{
    selectWorkspace();
    const QString path = QStringLiteral("/api/v1/servers/s1/channels/c1/access");
    http.route("PUT", path, FakeHttpResponse::json(204, ""));
    http.route("GET", path, FakeHttpResponse::json(200, "null"));
    const Channel c1 = StateFixture::channel("c1", "general");
    // An empty list is still sent, as `"principals":[]`.
    QCoro::waitFor(f.state->setChannelAccess(c1, {}));
    EXPECT_EQ(lastBody("PUT", path), StateFixture::json(R"({"principals":[]})"));
    QCoro::waitFor(
        f.state->setChannelAccess(c1, {{QStringLiteral("user"), QStringLiteral("u1")},
                                       {QStringLiteral("group"), QStringLiteral("g1")}}));
    // Each pair becomes {principal_type, principal_id}, in the given order.
    EXPECT_EQ(
        lastBody("PUT", path),
        StateFixture::json(
            R"({"principals":[{"principal_type":"user","principal_id":"u1"},{"principal_type":"group","principal_id":"g1"}]})"));
    // A `null` body reads as an empty list, and `{"data":null}` for group members reads as an
    // empty string list; neither sets an error.
    EXPECT_EQ(QCoro::waitFor(f.state->channelAccess(c1)), QList<AccessPrincipal>());
    http.route("GET", QStringLiteral("/api/v1/servers/s1/groups/g1/members"),
               FakeHttpResponse::json(200, R"({"data":null})"));
    EXPECT_EQ(
        QCoro::waitFor(f.state->groupMembers(Group{QStringLiteral("g1"), {}, {}, {}, {}, {}})),
        QStringList());
    EXPECT_FALSE(f.state->lastError().has_value());
}

TEST_F(Requests, SearchEncodesTheTrimmedQuery)
{
    http.setFallback([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "[]"); });
    // " a b " is trimmed to "a b", giving `q=a%20b`.
    QCoro::waitFor(f.state->search(QStringLiteral(" a b ")));
    QCoro::waitFor(f.state->search(QStringLiteral("R&D=1+1?é")));
    // "&", "+" and "é" (as UTF-8 bytes) are encoded, while "=" and "?" are left as they are in the
    // query value.
    EXPECT_EQ(targets(), (QStringList{QStringLiteral("GET /api/v1/search?q=a%20b"),
                                      QStringLiteral("GET /api/v1/search?q=R%26D=1%2B1?%C3%A9")}));
}

TEST_F(Requests, OnlyTheLatestSearchAnswerIsApplied)
{
    const QString path = QStringLiteral("/api/v1/search");
    const QByteArray older =
        R"([{"id":"old","channel_id":"c1","author":{"id":"u","username":"u"},"content":"old","created_at":"t"}])";
    const QByteArray newer =
        R"([{"id":"new","channel_id":"c1","author":{"id":"u","username":"u"},"content":"new","created_at":"t"}])";
    // The first search's answer is held back and arrives after the second's.
    http.routeOnce("GET", path, FakeHttpResponse::held());
    http.route("GET", path, FakeHttpResponse::json(200, newer));
    // The first search is started but not awaited; its answer is held by the server.
    auto first = f.state->search(QStringLiteral("first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    QCoro::waitFor(f.state->search(QStringLiteral("second")));
    ASSERT_EQ(f.state->searchResults().size(), 1);
    EXPECT_EQ(f.state->searchResults().first().id, QStringLiteral("new"));
    EXPECT_FALSE(f.state->isSearching());

    // The older answer comes after the newer one and is dropped: results stay "new", and
    // `isSearching` stays false.
    http.release(FakeHttpResponse::json(200, older));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(f.state->searchResults().first().id, QStringLiteral("new"));
    EXPECT_FALSE(f.state->isSearching());

    // A blank query supersedes a search in flight too.
    http.routeOnce("GET", path, FakeHttpResponse::held());
    auto third = f.state->search(QStringLiteral("third"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    ASSERT_TRUE(f.state->isSearching());
    // A blank query empties the results and ends `isSearching` at once; the held answer for
    // "third" is then ignored when it arrives.
    QCoro::waitFor(f.state->search(QStringLiteral("  ")));
    EXPECT_TRUE(f.state->searchResults().isEmpty());
    EXPECT_FALSE(f.state->isSearching());
    http.release(FakeHttpResponse::json(200, older));
    QCoro::waitFor(std::move(third));
    EXPECT_TRUE(f.state->searchResults().isEmpty());
    EXPECT_FALSE(f.state->isSearching());
}

TEST_F(Requests, ConversationsOfAWorkspaceAreFiltered)
{
    http.route("GET", QStringLiteral("/api/v1/dm"), FakeHttpResponse::json(200, "[]"));
    // A workspace filter adds `server_id`, encoding the space as %20; `std::nullopt` sends no
    // query at all.
    QCoro::waitFor(f.state->loadConversations(QStringLiteral("s 1")));
    QCoro::waitFor(f.state->loadConversations(std::nullopt));
    EXPECT_EQ(targets(), (QStringList{QStringLiteral("GET /api/v1/dm?server_id=s%201"),
                                      QStringLiteral("GET /api/v1/dm")}));
}

TEST_F(Requests, DeletingTheOpenChannelOpensTheFirstTextChannelByServerOrder)
{
    selectWorkspace();
    http.route("DELETE", QStringLiteral("/api/v1/servers/s1/channels/gone"),
               FakeHttpResponse::json(204, ""));
    // After the deletion the default sort would pick "alpha"; server order has "zulu" first.
    http.route("GET", QStringLiteral("/api/v1/servers/s1"), FakeHttpResponse::json(200, R"(
        {"channels":[
          {"id":"v","server_id":"s1","name":"talk","type":"voice","position":0,"position_in_category":0},
          {"id":"z","server_id":"s1","name":"zulu","type":"text","position":1,"position_in_category":1},
          {"id":"a","server_id":"s1","name":"alpha","type":"text","position":2,"position_in_category":0}],
         "categories":[],"members":[]})"));
    http.setFallback([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "[]"); });
    f.state->setContentsForTesting({StateFixture::channel("gone", "gone")},
                                   StateFixture::channel("gone", "gone"), {});
    QCoro::waitFor(f.state->deleteChannel(StateFixture::channel("gone", "gone")));
    ASSERT_TRUE(f.state->currentChannel());
    // Voice "v" is skipped, and "z" wins by position over "a", which would come first by name.
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("z"));
    EXPECT_FALSE(f.state->lastError().has_value());
}

} // namespace

namespace {

TEST_F(Requests, ReselectingTheWorkspaceKeepsConversationAndChannel)
{
    selectWorkspace();
    DMConversation conversation{
        QStringLiteral("d1"), StateFixture::author("u", "u"), QString(), {}};
    f.state->setConversationsForTesting({conversation}, conversation, {});
    f.state->setContentsForTesting({}, StateFixture::channel("c1", "general"), {});
    // The first load comes from another workspace: a real change.
    f.state->setServerForTesting(std::nullopt, std::nullopt);
    QCoro::waitFor(f.state->selectServer(Server{QStringLiteral("s1"), QStringLiteral("W"),
                                                std::nullopt, QStringLiteral("me"), std::nullopt}));
    // That change closes the open conversation and loads the conversation list once.
    EXPECT_FALSE(f.state->isDmActive()) << "a new workspace closes the conversation";
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/dm")), 1);

    f.state->setConversationsForTesting({conversation}, conversation, {});
    // Reselecting the current summary keeps the conversation and channel c1. It makes no new `/dm`
    // request and fetches no c1 history.
    QCoro::waitFor(f.state->selectServer(*f.state->currentSummary()));
    EXPECT_TRUE(f.state->isDmActive());
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c1"));
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/dm")), 1) << "no reload of conversations";
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/channels/c1/messages")), 0);
}

TEST_F(Requests, VoiceOnlyWorkspaceSelectsNoChannel)
{
    http.route("GET", QStringLiteral("/api/v1/servers/s2"), FakeHttpResponse::json(200, R"(
        {"channels":[{"id":"v","server_id":"s2","name":"talk","type":"voice","position":0,"position_in_category":0}],
         "categories":[],"members":[]})"));
    const Message kept = StateFixture::message(QStringLiteral("m"), QStringLiteral("c1"),
                                               StateFixture::author("u", "u"), QStringLiteral("x"));
    // c1 and its message are current before switching to s2, whose only channel is voice.
    f.state->setContentsForTesting({}, StateFixture::channel("c1", "general"), {kept});
    QCoro::waitFor(f.state->selectServer(Server{QStringLiteral("s2"), QStringLiteral("V"),
                                                std::nullopt, QStringLiteral("o"), std::nullopt}));
    // No channel is selected, and the earlier messages are left as they were; the channel list
    // holds just the voice channel.
    EXPECT_FALSE(f.state->currentChannel().has_value());
    EXPECT_EQ(f.state->messages(), QList<Message>{kept});
    EXPECT_EQ(f.state->channels().size(), 1);
}

TEST_F(Requests, ReloadedListRefreshesTheSelectedSummaryWithoutReloading)
{
    selectWorkspace();
    // The reloaded list renames s1 and gives it the role "owner".
    http.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::json(200, R"([
        {"id":"s0","name":"Other","owner_id":"o"},
        {"id":"s1","name":"Renamed","owner_id":"me","role":"owner"}])"));
    QCoro::waitFor(f.state->loadServers());
    // The selected summary takes the new name and role, so `isOwnerOrAdmin()` becomes true,
    // without refetching the workspace detail.
    EXPECT_EQ(f.state->currentSummary()->name, QStringLiteral("Renamed"));
    EXPECT_TRUE(f.state->isOwnerOrAdmin());
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/servers/s1")), 0);
}

TEST_F(Requests, StateDestroyedDuringARequestIsSafe)
{
    // `bootstrap` stops at the held server list.
    http.route("GET", QStringLiteral("/api/v1/servers"), FakeHttpResponse::held());
    auto pending = f.state->bootstrap();
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 3000));
    // The state is destroyed while that request is still open.
    f.state.reset();
    http.release(FakeHttpResponse::json(200, R"([{"id":"s1","name":"W","owner_id":"me"}])"));
    // The coroutine still finishes after the answer is released, and no detail request for s1
    // follows.
    QCoro::waitFor(std::move(pending));
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/servers/s1")), 0)
        << "the answer was not applied to a state that is gone";
}

} // namespace
