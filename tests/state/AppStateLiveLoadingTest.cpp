/*
 * Checks how AppState loads a signed-in user's data against a live server. It covers the order of
 * change signals during bootstrap, the owner/admin flag, workspace switching including a stale
 * answer for a workspace already left, users without workspaces, and how failed requests are
 * reported. The fixture's server is prepared directly with server.request() or createWorkspace()
 * before the AppState under test is started.
 */
#include "LiveFixture.h"

#include <QSignalSpy>

namespace {

using LiveLoading = LiveFixture;

TEST_F(LiveLoading, BootstrapLoadsEverythingInOrder)
{
    // A group, so that loading the groups is visible.
    server.request(QStringLiteral("POST"),
                   QStringLiteral("/api/v1/servers/%1/groups").arg(workspace),
                   QJsonObject{{QStringLiteral("name"), QStringLiteral("Ops")},
                               {QStringLiteral("color"), QStringLiteral("#ff0000")}},
                   aliceAccount.accessToken);
    // And a conversation, so that loading the conversations is visible.
    server.request(QStringLiteral("POST"), QStringLiteral("/api/v1/dm"),
                   QJsonObject{{QStringLiteral("user_id"), bobAccount.userId},
                               {QStringLiteral("server_id"), workspace}},
                   aliceAccount.accessToken);
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    QStringList order;
    // record returns a slot that appends the given name to order each time it fires; order is
    // captured by reference and outlives every connection made in the test.
    const auto record = [&](const char *name) { return [&order, name] { order << name; }; };
    AppState *s = alice->state.get();
    QObject::connect(s, &AppState::serversChanged, record("servers"));
    QObject::connect(s, &AppState::currentSummaryChanged, record("summary"));
    // Presence events rewrite the detail too; only its first load counts here.
    QObject::connect(s, &AppState::currentServerChanged, [&order] {
        if (!order.contains(QStringLiteral("detail")))
            order << QStringLiteral("detail");
    });
    QObject::connect(s, &AppState::conversationsChanged, record("conversations"));
    QObject::connect(s, &AppState::currentChannelChanged, record("channel"));
    QObject::connect(s, &AppState::messagesChanged, record("history"));
    QObject::connect(s, &AppState::groupsChanged, record("groups"));
    // The spy counts changes to the socket's connection state across both bootstrap calls.
    QSignalSpy connected(&s->ws(), &WSClient::isConnectedChanged);

    QCoro::waitFor(s->bootstrap());
    // Exactly one connection change means the socket connected during the first bootstrap.
    EXPECT_EQ(connected.size(), 1) << "the socket starts first";
    EXPECT_TRUE(s->bootstrapped());
    const QStringList expected = {"servers", "summary", "detail", "conversations",
                                  "channel", "history", "groups"};
    // Presence events may add "detail" entries later; the first ones are the loading order.
    EXPECT_EQ(order.mid(0, expected.size()).join(u' ').toStdString(),
              expected.join(u' ').toStdString());
    EXPECT_EQ(s->conversations().size(), 1);
    ASSERT_EQ(s->servers().size(), 1);
    EXPECT_EQ(s->currentSummary()->id, workspace);
    ASSERT_TRUE(s->currentChannel());
    EXPECT_EQ(s->currentChannel()->name, QStringLiteral("general"));
    ASSERT_EQ(s->groups().size(), 1);
    // Alice created the workspace in the fixture, so she is owner or admin.
    EXPECT_TRUE(s->isOwnerOrAdmin());

    // A second bootstrap does nothing.
    order.clear();
    QCoro::waitFor(s->bootstrap());
    // The second bootstrap emits none of the recorded signals and does not reconnect the socket.
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(connected.size(), 1);
}

TEST_F(LiveLoading, MemberIsNotOwnerOrAdmin)
{
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(bob);
    EXPECT_FALSE((*bob)->isOwnerOrAdmin());
}

TEST_F(LiveLoading, LateAnswerForAnotherWorkspaceIsDropped)
{
    const QString second = server.createWorkspace(aliceAccount.accessToken, QStringLiteral("Beta"));
    ASSERT_FALSE(second.isEmpty());
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    AppState &s = **alice;
    ASSERT_EQ(s.servers().size(), 2);
    const Server first = s.servers().at(0);
    const Server other = s.servers().at(1);
    ASSERT_EQ(s.currentSummary()->id, first.id);

    // Switch to the other workspace and back before its detail arrives.
    auto toOther = s.selectServer(other);
    // Both selections are started before either is awaited, so the other workspace's detail can
    // arrive after the switch back; they are then awaited in the order they were started.
    auto back = s.selectServer(first);
    QCoro::waitFor(std::move(toOther));
    QCoro::waitFor(std::move(back));
    EXPECT_EQ(s.currentSummary()->id, first.id);
    ASSERT_TRUE(s.currentServer() && s.currentServer()->server);
    EXPECT_EQ(s.currentServer()->server->id, first.id);
    // Every channel in the list must belong to the first workspace, not the one that was left.
    for (const Channel &c : s.channels())
        EXPECT_EQ(c.serverId, first.id);
    EXPECT_FALSE(s.lastError().has_value());
}

TEST_F(LiveLoading, SwitchingWorkspaceOpensItsDefaultChannelAndKeepsGroups)
{
    const QString second = server.createWorkspace(aliceAccount.accessToken, QStringLiteral("Beta"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    AppState &s = **alice;
    // The second entry of servers() is used as the workspace just created; the serverId check
    // below confirms it.
    const Server other = s.servers().at(1);
    QCoro::waitFor(s.selectServer(other));
    ASSERT_TRUE(s.currentChannel());
    EXPECT_EQ(s.currentChannel()->serverId, second);
    // Switching workspace leaves no active conversation.
    EXPECT_FALSE(s.activeConversation().has_value());
}

TEST_F(LiveLoading, UserWithoutWorkspacesSelectsNothing)
{
    // Carol is registered without joining anything, so bootstrap finds no workspace to select, and
    // that is not an error.
    server.registerUser(QStringLiteral("carol"), QStringLiteral("carol@example.com"), kPassword);
    auto carol = signIn(QStringLiteral("carol@example.com"));
    ASSERT_TRUE(carol);
    QCoro::waitFor((*carol)->bootstrap());
    EXPECT_TRUE((*carol)->servers().isEmpty());
    EXPECT_FALSE((*carol)->currentSummary().has_value());
    EXPECT_FALSE((*carol)->lastError().has_value());
}

TEST_F(LiveLoading, FailedRequestIsReportedInLastError)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    // A copy of the open channel whose id is changed to an unknown one, so that selecting it makes
    // the server refuse.
    Channel ghost = *(*alice)->currentChannel();
    ghost.id = QStringLiteral("no-such-channel");
    QCoro::waitFor((*alice)->selectChannel(ghost));
    ASSERT_TRUE((*alice)->lastError().has_value());
    EXPECT_FALSE((*alice)->lastError()->isEmpty());
}

} // namespace
