// A restricted channel stays out of sight of the members it does not list:
// neither search nor the realtime events may show them its messages.
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <functional>

namespace {

// "secret", open to alice (the owner) and carol (who joins); bob is a member
// without access.
class RestrictedChannel : public ServerFixture {
protected:
    // Carol joins the workspace before access is set, so that she can be listed; the channel is
    // created by alice and then limited to alice and carol.
    void SetUp() override
    {
        ServerFixture::SetUp();
        // A failed ASSERT inside the base SetUp only returns from that function, so this check
        // stops the setup from going on without a server.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.joinWorkspace(serverId, alice.accessToken, carol.accessToken));
        const auto created =
            call("POST", QStringLiteral("/api/v1/servers/%1/channels").arg(serverId),
                 QJsonObject{{"name", "secret"}, {"type", "text"}, {"category_id", QJsonValue()}},
                 alice);
        ASSERT_EQ(created.status, 201) << created.raw.toStdString();
        secretId = created.data.toObject().value("id").toString();
        setAccess({alice, carol});
    }

    // Sends the full list of user principals with a PUT; the test widens access later by sending a
    // longer list, and the server must answer 204.
    void setAccess(const QList<LocalServer::Account> &users)
    {
        QJsonArray principals;
        for (const auto &user : users)
            principals.append(
                QJsonObject{{"principal_type", "user"}, {"principal_id", user.userId}});
        const auto reply = call(
            "PUT", QStringLiteral("/api/v1/servers/%1/channels/%2/access").arg(serverId, secretId),
            QJsonObject{{"principals", principals}}, alice);
        ASSERT_EQ(reply.status, 204) << reply.raw.toStdString();
    }

    // Sends a message as the socket's user and returns it as the server stored it.
    static QJsonObject post(WsTestClient &ws, const QString &channelId, const QString &html,
                            const QString &parentId = {})
    {
        QJsonObject d{{"channel_id", channelId}, {"content", html}};
        if (!parentId.isEmpty())
            d.insert("parent_id", parentId);
        ws.send("message.send", d);
        // Waits for the echo with matching content, thread.new when a parent is given; on timeout
        // an empty object is returned, so callers check isEmpty.
        const auto echo =
            ws.waitFor(parentId.isEmpty() ? "message.new" : "thread.new",
                       [&](const QJsonObject &m) { return m.value("content") == html; });
        return echo.value_or(QJsonObject{});
    }

    // Returns the channel id of each search hit, sorted so it can be compared with a sorted
    // expected list whatever order the server uses.
    QStringList searchHits(const QString &query, const LocalServer::Account &who) const
    {
        QStringList channels;
        // The query is put into the URL as given, which lets a caller append further parameters,
        // as the server_id case below does.
        const auto reply = get(QStringLiteral("/api/v1/search?q=%1").arg(query), who);
        for (const auto &hit : reply.data.toArray())
            channels << hit.toObject().value("channel_id").toString();
        channels.sort();
        return channels;
    }

    QString secretId;
};

TEST_F(RestrictedChannel, SearchShowsItsMessagesOnlyToThoseWithAccess)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_FALSE(post(a, secretId, "<p>zebra budget</p>").isEmpty());
    ASSERT_FALSE(post(a, generalId, "<p>zebra picnic</p>").isEmpty());
    QStringList both = {generalId, secretId};
    both.sort();

    EXPECT_EQ(searchHits("zebra", alice), both);
    EXPECT_EQ(searchHits("zebra", carol), both);
    EXPECT_EQ(searchHits("zebra", bob), QStringList{generalId});
    EXPECT_EQ(searchHits("zebra", bob), searchHits("zebra&server_id=" + serverId, bob));
    // "budget" occurs only in the secret message, so bob must get no hits at all.
    EXPECT_TRUE(searchHits("budget", bob).isEmpty());

    // Given access, bob finds it too.
    setAccess({alice, carol, bob});
    EXPECT_EQ(searchHits("zebra", bob), both);
}

// One thing done in the secret channel, and the event it makes.
struct SecretEvent {
    // The test name suffix for this case.
    const char *name;
    // The event type carol must receive with channel_id equal to the secret channel.
    const char *type;
    // Acts as alice on her socket; `message` is a fresh message of hers in
    // the secret channel.
    std::function<void(WsTestClient &a, const QString &message, const QString &secretId)> act;
};

// Adds the SecretEvent parameter to the restricted-channel setup, so each case starts with the
// secret channel already limited.
class RestrictedChannelEvents : public RestrictedChannel,
                                public ::testing::WithParamInterface<SecretEvent> {};

// The reply's id, once the server has it.
QString reply(WsTestClient &a, const QString &parent, const QString &secretId)
{
    // Posts a thread reply in the secret channel and returns its id from the thread.new echo, or
    // an empty string if none arrives.
    a.send(
        "message.send",
        QJsonObject{{"channel_id", secretId}, {"content", "<p>reply</p>"}, {"parent_id", parent}});
    return a
        .waitFor("thread.new",
                 [](const QJsonObject &m) { return m.value("content") == "<p>reply</p>"; })
        .value_or(QJsonObject{})
        .value("id")
        .toString();
}

// The MessageNew case does nothing, because the fresh post is itself the event; the reply-edit and
// reply-delete cases first create a reply, so they act on a thread reply rather than on the
// parent.
const SecretEvent kSecretEvents[] = {
    {"MessageNew", "message.new", [](WsTestClient &, const QString &, const QString &) {}},
    {"MessageEdited", "message.updated",
     [](WsTestClient &a, const QString &id, const QString &) {
         a.send("message.edit", QJsonObject{{"message_id", id}, {"content", "<p>plan v2</p>"}});
     }},
    {"MessageDeleted", "message.deleted",
     [](WsTestClient &a, const QString &id, const QString &) {
         a.send("message.delete", QJsonObject{{"message_id", id}});
     }},
    {"ThreadReply", "thread.new",
     [](WsTestClient &a, const QString &id, const QString &secretId) { reply(a, id, secretId); }},
    {"ThreadReplyEdited", "thread.updated",
     [](WsTestClient &a, const QString &id, const QString &secretId) {
         a.send("message.edit",
                QJsonObject{{"message_id", reply(a, id, secretId)}, {"content", "<p>re v2</p>"}});
     }},
    {"ThreadReplyDeleted", "message.deleted",
     [](WsTestClient &a, const QString &id, const QString &secretId) {
         a.send("message.delete", QJsonObject{{"message_id", reply(a, id, secretId)}});
     }},
    {"ReactionAdded", "reaction.updated",
     [](WsTestClient &a, const QString &id, const QString &) {
         a.send("reaction.add", QJsonObject{{"message_id", id}, {"emoji", "👍"}});
     }},
    {"ReactionRemoved", "reaction.updated",
     [](WsTestClient &a, const QString &id, const QString &) {
         a.send("reaction.add", QJsonObject{{"message_id", id}, {"emoji", "👍"}});
         // Waiting for the add's update before removing makes sure the reaction exists when the
         // remove is handled.
         a.waitFor("reaction.updated");
         a.send("reaction.remove", QJsonObject{{"message_id", id}, {"emoji", "👍"}});
     }},
    {"Typing", "typing",
     [](WsTestClient &a, const QString &, const QString &secretId) {
         a.send("typing.start", QJsonObject{{"channel_id", secretId}});
     }},
};

TEST_P(RestrictedChannelEvents, ReachOnlyThoseWithAccess)
{
    const SecretEvent &event = GetParam();
    WsTestClient a, b, c;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    ASSERT_TRUE(c.open(server.baseUrl(), carol.accessToken));

    // Every case starts from a fresh message of alice's in the secret channel.
    const QString id = post(a, secretId, "<p>plan</p>").value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    if (event.type != QLatin1String("message.new")) {
        // In every case but MessageNew, carol's copy of the fresh post is taken first, so it has
        // reached her before the action runs.
        ASSERT_TRUE(c.waitFor("message.new")); // the fresh message itself
    }
    event.act(a, id, secretId);
    // Carol, who has access, receives the event.
    EXPECT_TRUE(c.waitFor(event.type, [&](const QJsonObject &d) {
        return d.value("channel_id") == secretId;
    })) << event.type;

    // A message in #general, sent after all of the above, must reach bob: by
    // then anything about the secret channel would have reached him first.
    ASSERT_FALSE(post(a, generalId, "<p>marker</p>").isEmpty());
    // Bob's first message.new must be the marker in general; a copy from the secret channel would
    // come first and fail this check.
    const auto marker = b.waitFor("message.new");
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->value("channel_id").toString(), generalId)
        << "bob received a message of the secret channel";
    // None of the event types the actions produce may be pending for bob.
    for (const char *type : {"message.new", "message.updated", "message.deleted", "thread.new",
                             "thread.updated", "reaction.updated", "typing"})
        EXPECT_EQ(b.pending(type), 0) << type;
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Events, RestrictedChannelEvents, ::testing::ValuesIn(kSecretEvents),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
