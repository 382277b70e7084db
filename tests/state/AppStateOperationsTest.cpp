#include "StateFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

// Operations against a state whose API client has no server: every request
// fails at once with "No server configured", which shows exactly which steps
// run before a request and whether a request is made at all.

namespace {

const QString kNoServer = QStringLiteral("No server configured");

class Operations : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.state->setContentsForTesting(
            {StateFixture::channel("c1", "general"), StateFixture::channel("c2", "random")},
            StateFixture::channel("c1", "general"),
            {StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                                   StateFixture::author("bob", "bob"), QStringLiteral("x"))});
        for (int i = 0; i < 5; ++i)
            f.state->handle(
                QStringLiteral("message.new"),
                StateFixture::json(
                    i < 2
                        ? R"({"id":"n","channel_id":"c2","author":{"id":"bob","username":"bob"},"content":"data-id=\"me\""})"
                        : R"({"id":"n","channel_id":"c2","author":{"id":"bob","username":"bob"},"content":"x"})"));
    }

    StateFixture f;
};

TEST_F(Operations, SelectChannelResetsCountersBeforeItsRequest)
{
    ASSERT_EQ(f.state->unread().value(QStringLiteral("c2")), 5);
    ASSERT_EQ(f.state->mentionUnread().value(QStringLiteral("c2")), 2);
    DMConversation conversation{
        QStringLiteral("d1"), StateFixture::author("bob", "bob"), QStringLiteral("t"), {}};
    f.state->setConversationsForTesting({conversation}, conversation, {});
    f.state->setThreadForTesting(f.state->messages().first(), {f.state->messages().first()});

    QCoro::waitFor(f.state->selectChannel(StateFixture::channel("c2", "random")));
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c2"));
    EXPECT_EQ(f.state->unread().value(QStringLiteral("c2"), -1), 0);
    EXPECT_EQ(f.state->mentionUnread().value(QStringLiteral("c2"), -1), 0);
    EXPECT_FALSE(f.state->isDmActive());
    EXPECT_FALSE(f.state->threadParent().has_value());
    EXPECT_TRUE(f.state->threadMessages().isEmpty());
    // The failed history request keeps the previous channel's messages.
    EXPECT_EQ(f.state->messages().size(), 1);
    EXPECT_EQ(f.state->lastError(), kNoServer);
}

TEST_F(Operations, OpenDmShowsTheConversationAndClearsItsCount)
{
    DMConversation conversation{
        QStringLiteral("d1"), StateFixture::author("bob", "bob"), QStringLiteral("t"), {}};
    f.state->setConversationsForTesting({conversation}, std::nullopt, {});
    f.state->handle(
        QStringLiteral("dm.new"),
        StateFixture::json(
            R"({"id":"x","conversation_id":"d1","author":{"id":"bob","username":"bob"},"content":"x","deleted":false,"created_at":"t"})"));
    ASSERT_EQ(f.state->dmUnread().value(QStringLiteral("d1")), 1);
    QCoro::waitFor(f.state->openDm(conversation));
    EXPECT_TRUE(f.state->isDmActive());
    EXPECT_EQ(f.state->dmUnread().value(QStringLiteral("d1"), -1), 0);
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c1")) << "the channel stays behind it";
    EXPECT_EQ(f.state->lastError(), kNoServer);
}

TEST_F(Operations, WorkspaceScopedOperationsNeedASelection)
{
    QCoro::waitFor(f.state->openDm(QStringLiteral("bob")));
    QCoro::waitFor(f.state->loadGroups());
    QCoro::waitFor(f.state->createCategory(QStringLiteral("x")));
    QCoro::waitFor(
        f.state->createChannel(QStringLiteral("x"), QStringLiteral("text"), std::nullopt));
    QCoro::waitFor(f.state->deleteChannel(StateFixture::channel("c1", "general")));
    EXPECT_EQ(QCoro::waitFor(f.state->groupMembers(Group{})), QStringList());
    EXPECT_EQ(QCoro::waitFor(f.state->channelAccess(Channel{})), QList<AccessPrincipal>());
    EXPECT_FALSE(QCoro::waitFor(f.state->addGroupMember(Group{}, QStringLiteral("u"))));
    EXPECT_FALSE(QCoro::waitFor(f.state->setChannelAccess(Channel{}, {})));
    EXPECT_FALSE(f.state->lastError().has_value()) << "no request was made";
    // Creating a workspace needs none.
    QCoro::waitFor(f.state->createWorkspace(QStringLiteral("New")));
    EXPECT_EQ(f.state->lastError(), kNoServer);
}

TEST_F(Operations, MembershipAndAccessChangesReportTheirFailures)
{
    f.state->setServerForTesting(Server{QStringLiteral("s1"), QStringLiteral("W"), std::nullopt,
                                        QStringLiteral("o"), std::nullopt},
                                 std::nullopt);
    // Each failure answers false (or nothing) and carries the reason in lastError,
    // so that no sheet shows a refused change as done.
    const QList<std::pair<const char *, std::function<bool()>>> cases = {
        {"addGroupMember",
         [&] { return QCoro::waitFor(f.state->addGroupMember(Group{}, QStringLiteral("u"))); }},
        {"removeGroupMember",
         [&] { return QCoro::waitFor(f.state->removeGroupMember(Group{}, QStringLiteral("u"))); }},
        {"setChannelAccess",
         [&] { return QCoro::waitFor(f.state->setChannelAccess(Channel{}, {})); }},
        {"createGroup",
         [&] {
             return QCoro::waitFor(
                 f.state->createGroup(QStringLiteral("g"), QStringLiteral("#000")));
         }},
        {"renameGroup",
         [&] { return QCoro::waitFor(f.state->renameGroup(Group{}, QStringLiteral("g"))); }},
        {"deleteGroup", [&] { return QCoro::waitFor(f.state->deleteGroup(Group{})); }},
        {"groupMembers",
         [&] { return QCoro::waitFor(f.state->groupMembers(Group{})).has_value(); }},
        {"channelAccess",
         [&] { return QCoro::waitFor(f.state->channelAccess(Channel{})).has_value(); }},
        {"joinWorkspace",
         [&] { return QCoro::waitFor(f.state->joinWorkspace(QStringLiteral("ABC"))); }},
    };
    for (const auto &[name, run] : cases) {
        f.state->clearLastError();
        EXPECT_FALSE(run()) << name;
        EXPECT_EQ(f.state->lastError(), kNoServer) << name;
    }
}

TEST_F(Operations, BlankInviteCodeIsRefusedWithoutARequest)
{
    EXPECT_FALSE(QCoro::waitFor(f.state->joinWorkspace(QStringLiteral("  \t"))));
    EXPECT_EQ(f.state->lastError(), QStringLiteral("Enter an invite code."));
}

TEST_F(Operations, SearchTrimsAndSkipsBlankQueries)
{
    QSignalSpy searching(f.state.get(), &AppState::isSearchingChanged);
    QCoro::waitFor(f.state->search(QStringLiteral("  \n\t ")));
    EXPECT_TRUE(f.state->searchResults().isEmpty());
    EXPECT_EQ(searching.size(), 0);
    EXPECT_FALSE(f.state->lastError().has_value()) << "no request for a blank query";

    QCoro::waitFor(f.state->search(QStringLiteral(" a b ")));
    EXPECT_EQ(searching.size(), 2) << "true while in flight, then false";
    EXPECT_FALSE(f.state->isSearching());
    EXPECT_EQ(f.state->lastError(), kNoServer);
}

TEST_F(Operations, BootstrapRunsOnce)
{
    QSignalSpy bootstrapped(f.state.get(), &AppState::bootstrappedChanged);
    QCoro::waitFor(f.state->bootstrap());
    QCoro::waitFor(f.state->bootstrap());
    EXPECT_TRUE(f.state->bootstrapped());
    EXPECT_EQ(bootstrapped.size(), 1);
}

} // namespace
