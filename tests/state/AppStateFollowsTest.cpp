// The state follows what changes elsewhere: the groups of the workspace
// switched to, and a conversation someone starts with the user.
#include "FakeHttpServer.h"
#include "StateFixture.h"
#include "core/APIClient.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds the JSON reply for GET /api/v1/servers/<id>: a workspace with a single text channel
// c-<id>, and no categories or members. The id is pasted into the JSON unescaped.
QByteArray detail(const char *id)
{
    return QStringLiteral(R"({"server":{"id":"%1","name":"W","owner_id":"me"},"channels":[
        {"id":"c-%1","server_id":"%1","name":"general","type":"text","position":0,
         "position_in_category":0}],"categories":[],"members":[]})")
        .arg(QLatin1String(id))
        .toUtf8();
}

// Builds the JSON reply listing one group, g-<serverId>, with the given name and a member_count of
// 2, which the first test reads back.
QByteArray groups(const char *serverId, const char *name)
{
    return QStringLiteral(R"([{"id":"g-%1","server_id":"%1","name":"%2","color":"#5865F2",
        "created_by":"me","member_count":2}])")
        .arg(QLatin1String(serverId), QLatin1String(name))
        .toUtf8();
}

// Builds the Server value that selectServer takes. Only the id differs between calls.
Server summary(const char *id)
{
    return Server{QString::fromLatin1(id), QStringLiteral("W"), std::nullopt, QStringLiteral("me"),
                  std::nullopt};
}

class Follows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the API client at the fake server, so every request made by the state reaches the
        // routes below.
        f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        // Any request without a route gets a 200 empty array, so the other loads triggered by
        // selecting a workspace succeed with nothing.
        http.setFallback([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "[]"); });
        for (const char *id : {"s1", "s2"}) {
            http.route("GET", QStringLiteral("/api/v1/servers/%1").arg(QLatin1String(id)),
                       FakeHttpResponse::json(200, detail(id)));
        }
        http.route("GET", QStringLiteral("/api/v1/servers/s1/groups"),
                   FakeHttpResponse::json(200, groups("s1", "Leads")));
        http.route("GET", QStringLiteral("/api/v1/servers/s2/groups"),
                   FakeHttpResponse::json(200, groups("s2", "Ops")));
    }

    // Returns the state's group names in the state's own order.
    QStringList groupNames() const
    {
        QStringList names;
        for (const Group &g : f.state->groups())
            names << g.name;
        return names;
    }

    FakeHttpServer http;
    // Declared after http, so the fixture is destroyed before the fake server it talks to.
    StateFixture f;
};

TEST_F(Follows, GroupsAreTheSelectedWorkspacesOnly)
{
    QCoro::waitFor(f.state->selectServer(summary("s1")));
    EXPECT_EQ(groupNames(), QStringList{QStringLiteral("Leads")});
    EXPECT_EQ(f.state->groups().first().memberCount, 2);
    QCoro::waitFor(f.state->selectServer(summary("s2")));
    EXPECT_EQ(groupNames(), QStringList{QStringLiteral("Ops")});

    // Back to s1 while s2's list is late: s2's answer is not shown in s1.
    http.routeOnce("GET", QStringLiteral("/api/v1/servers/s2/groups"), FakeHttpResponse::held());
    // Starts a group load while s2 is selected. routeOnce holds only this next s2 request, and
    // later s2 requests use the normal route.
    auto late = f.state->loadGroups();
    // Waits until the request is really held, so the switch below happens while s2's answer is
    // pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    QCoro::waitFor(f.state->selectServer(summary("s1")));
    EXPECT_EQ(groupNames(), QStringList{QStringLiteral("Leads")});
    // Releases s2's answer only after s1 is selected again. The state must discard it, because it
    // belongs to a workspace that is no longer selected.
    http.release(FakeHttpResponse::json(200, groups("s2", "Ops")));
    QCoro::waitFor(std::move(late));
    EXPECT_EQ(groupNames(), QStringList{QStringLiteral("Leads")});
}

TEST_F(Follows, TheFirstDirectMessageOfANewConversationAppearsCountedAndNotified)
{
    // A workspace is selected, and the conversation list is empty with none open. The conversation
    // d7 is therefore unknown when its messages arrive.
    f.state->setServerForTesting(summary("s1"), std::nullopt);
    f.state->setConversationsForTesting({}, std::nullopt, {});
    // The conversation list fetched after an unknown conversation appears. It contains d7, but not
    // the conversation called not-mine.
    http.route("GET", QStringLiteral("/api/v1/dm"),
               FakeHttpResponse::json(200, R"([{"id":"d7","created_at":"2026-01-01T00:00:00Z",
                   "user":{"id":"carol","username":"carol"}}])"));
    const auto dm = [](const char *id, const char *conversation) {
        return StateFixture::json(QStringLiteral(R"({"id":"%1","conversation_id":"%2",
                "author":{"id":"carol","username":"carol"},"content":"<p>hello</p>",
                "deleted":false,"created_at":"2026-12-13T09:00:00Z"})")
                                      .arg(QLatin1String(id), QLatin1String(conversation))
                                      .toUtf8()
                                      .constData());
    };
    // Two messages of the new conversation, and one of a conversation the
    // user is not in (the fresh list does not know it either).
    f.state->handle(QStringLiteral("dm.new"), dm("x1", "d7"));
    f.state->handle(QStringLiteral("dm.new"), dm("x2", "d7"));
    f.state->handle(QStringLiteral("dm.new"), dm("x3", "not-mine"));
    // Counting happens only after the list fetch completes, so this waits up to 5 s for both d7
    // messages to be counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state->dmUnread().value("d7") == 2; }, 5000));
    ASSERT_EQ(f.state->conversations().size(), 1);
    // The later of the two messages becomes the conversation's last message.
    EXPECT_EQ(f.state->conversations().first().lastMessage->id, QStringLiteral("x2"));
    // One notification is raised per d7 message, and none for the conversation the list does not
    // contain.
    EXPECT_EQ(f.notifier.entries.size(), 2);
    EXPECT_EQ(f.notifier.entries.first().title, QStringLiteral("DM from carol"));
    EXPECT_FALSE(f.state->dmUnread().contains(QStringLiteral("not-mine")));
    // The three events must not each start their own list fetch; at most two requests are allowed.
    EXPECT_LE(http.count("GET", QStringLiteral("/api/v1/dm")), 2) << "one list per round";
}

} // namespace
