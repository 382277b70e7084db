/*
 * Drives the workspace admin REST calls through the fixture's call and get helpers, with alice
 * making the changes, bob as a plain member and carol outside the workspace. Where a change must
 * be pushed to members, bob's WsTestClient is opened before the REST call, and waitFor checks that
 * the named event reaches it. The tests cover categories and channels, channel access lists tied
 * to groups, group management rights, invites, workspace creation, channel moves and hidden
 * presence.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

namespace {

using AdminApi = ServerFixture;

// Walks a category through creation, renaming and deletion, with a channel inside it, and checks
// that bob's socket sees an event for each step.
TEST_F(AdminApi, StructureChangesReachMembersAsEvents)
{
    // Opened first: an event sent before the socket connects would not reach it.
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    const auto category =
        call("POST", QStringLiteral("/api/v1/servers/%1/categories").arg(serverId),
             QJsonObject{{"name", "Ops"}}, alice);
    ASSERT_EQ(category.status, 201);
    // Kept for the rename, the channel's category_id and the delete path below.
    const QString categoryId = category.data.toObject().value("id").toString();
    EXPECT_EQ(category.data.toObject().value("server_id").toString(), serverId);
    EXPECT_TRUE(b.waitFor("category.created"));

    const auto renamed =
        call("PATCH", QStringLiteral("/api/v1/servers/%1/categories/%2").arg(serverId, categoryId),
             QJsonObject{{"name", "Operations"}}, alice);
    EXPECT_EQ(renamed.data.toObject().value("name").toString(), QStringLiteral("Operations"));
    EXPECT_TRUE(b.waitFor("category.updated"));

    const auto channel = call(
        "POST", QStringLiteral("/api/v1/servers/%1/channels").arg(serverId),
        QJsonObject{{"name", "deploys"}, {"type", "text"}, {"category_id", categoryId}}, alice);
    ASSERT_EQ(channel.status, 201);
    const auto created = channel.data.toObject();
    EXPECT_EQ(created.value("category_id").toString(), categoryId);
    // The first channel in a fresh category sits at position 0.
    EXPECT_EQ(created.value("position_in_category").toInt(), 0);
    EXPECT_TRUE(b.waitFor("channel.created"));

    // Deleting the category keeps its channel, outside any category.
    EXPECT_EQ(call("DELETE",
                   QStringLiteral("/api/v1/servers/%1/categories/%2").arg(serverId, categoryId), {},
                   alice)
                  .status,
              204);
    EXPECT_TRUE(b.waitFor("category.deleted"));
    const auto detail =
        get(QStringLiteral("/api/v1/servers/%1").arg(serverId), bob).data.toObject();
    bool found = false;
    // The channel must still be listed to bob, and its object must lack the category_id key
    // altogether, not carry it as null.
    for (const auto &c : detail.value("channels").toArray()) {
        if (c.toObject().value("id") == created.value("id")) {
            found = true;
            EXPECT_FALSE(c.toObject().contains("category_id"));
        }
    }
    EXPECT_TRUE(found);

    EXPECT_EQ(call("DELETE",
                   QStringLiteral("/api/v1/servers/%1/channels/%2")
                       .arg(serverId, created.value("id").toString()),
                   {}, alice)
                  .status,
              204);
    EXPECT_TRUE(b.waitFor("channel.deleted"));
}

// Restricting #general to one group hides it from bob entirely: socket event, history, workspace
// detail and sending all refuse him, until he joins the group.
TEST_F(AdminApi, RestrictedChannelIsInvisibleOutsideItsPrincipals)
{
    const auto group = call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(serverId),
                            QJsonObject{{"name", "Leads"}, {"color", "#E67E22"}}, alice);
    ASSERT_EQ(group.status, 201);
    const QString groupId = group.data.toObject().value("id").toString();
    EXPECT_EQ(group.data.toObject().value("created_by").toString(), alice.userId);
    const auto access =
        QStringLiteral("/api/v1/servers/%1/channels/%2/access").arg(serverId, generalId);
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));

    // A single group principal; bob is not in the new group, so he loses access.
    ASSERT_EQ(call("PUT", access,
                   QJsonObject{{"principals", QJsonArray{QJsonObject{{"principal_type", "group"},
                                                                     {"principal_id", groupId}}}}},
                   alice)
                  .status,
              204);
    // The channel still exists, but bob is told it was deleted, since he can no longer see it.
    EXPECT_TRUE(b.waitFor("channel.deleted")); // from bob's point of view
    const auto list = get(access, alice).data.toArray();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value("principal_type").toString(), QStringLiteral("group"));
    // Here bob, a member, gets 403, whereas strangers get 404 on history.
    EXPECT_EQ(get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), bob).status, 403);
    EXPECT_TRUE(get(QStringLiteral("/api/v1/servers/%1").arg(serverId), bob)
                    .data.toObject()
                    .value("channels")
                    .toArray()
                    .isEmpty());
    // The socket path is checked too: a send to the hidden channel comes back as an error event
    // with code forbidden.
    b.send("message.send", QJsonObject{{"channel_id", generalId}, {"content", "<p>let me in</p>"}});
    const auto refused = b.waitFor("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("code").toString(), QStringLiteral("forbidden"));

    // Joining the group opens the channel again.
    ASSERT_EQ(call("POST",
                   QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(serverId, groupId),
                   QJsonObject{{"user_id", bob.userId}}, alice)
                  .status,
              204);
    // Adding bob to the group makes the channel appear to him as created.
    EXPECT_TRUE(b.waitFor("channel.created"));
    EXPECT_EQ(get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), bob).status, 200);
    const auto members =
        get(QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(serverId, groupId), bob)
            .data.toArray();
    // The member list is an array of user id strings, here only bob's.
    EXPECT_EQ(members, (QJsonArray{bob.userId}));

    // An empty list opens the channel to everyone.
    ASSERT_EQ(call("PUT", access, QJsonObject{{"principals", QJsonArray{}}}, alice).status, 204);
    // Read back as empty, meaning no restriction rather than no one allowed.
    EXPECT_TRUE(get(access, alice).data.toArray().isEmpty());
}

// A member who did not create a group gets 403 for both adding members and deleting it, while the
// creator can delete it.
TEST_F(AdminApi, GroupsAreManagedByCreatorOrAdmins)
{
    const auto group = call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(serverId),
                            QJsonObject{{"name", "Owners"}, {"color", "#000000"}}, alice);
    const QString groupId = group.data.toObject().value("id").toString();
    EXPECT_EQ(call("POST",
                   QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(serverId, groupId),
                   QJsonObject{{"user_id", bob.userId}}, bob)
                  .status,
              403);
    EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/servers/%1/groups/%2").arg(serverId, groupId),
                   {}, bob)
                  .status,
              403);
    // carol is refused with 400, not 404, because she is not a workspace member and so cannot join
    // a group in it.
    EXPECT_EQ(call("POST",
                   QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(serverId, groupId),
                   QJsonObject{{"user_id", carol.userId}}, alice)
                  .status,
              400); // not a member
    EXPECT_EQ(call("DELETE", QStringLiteral("/api/v1/servers/%1/groups/%2").arg(serverId, groupId),
                   {}, alice)
                  .status,
              204);
    // The list is expected to be empty, so the fixture's workspace has no groups of its own.
    EXPECT_TRUE(get(QStringLiteral("/api/v1/servers/%1/groups").arg(serverId), alice)
                    .data.toArray()
                    .isEmpty());
}

// bob, a plain member, creates an invite and carol accepts it twice; the second accept also
// answers 200 and adds nothing.
TEST_F(AdminApi, InviteLetsAnotherUserJoinOnce)
{
    const auto invite = call("POST", QStringLiteral("/api/v1/servers/%1/invites").arg(serverId),
                             QJsonObject{}, bob);
    ASSERT_EQ(invite.status, 201);
    const QString code = invite.data.toObject().value("code").toString();
    // Codes shorter than 8 characters fail this check.
    EXPECT_GE(code.size(), 8);
    const auto joined =
        call("POST", QStringLiteral("/api/v1/invites/%1/accept").arg(code), QJsonObject{}, carol);
    ASSERT_EQ(joined.status, 200);
    EXPECT_EQ(joined.data.toObject().value("role").toString(), QStringLiteral("member"));
    EXPECT_EQ(get("/api/v1/servers", carol).data.toArray().size(), 1);
    // Accepting again changes nothing.
    EXPECT_EQ(
        call("POST", QStringLiteral("/api/v1/invites/%1/accept").arg(code), QJsonObject{}, carol)
            .status,
        200);
    // Three members, alice, bob and carol, so the repeated accept made no duplicate.
    EXPECT_EQ(get(QStringLiteral("/api/v1/servers/%1").arg(serverId), alice)
                  .data.toObject()
                  .value("members")
                  .toArray()
                  .size(),
              3);
}

// The creator of a new workspace is reported as its owner, both in the reply and in his own list.
TEST_F(AdminApi, CreatedWorkspaceListsItsOwnerRole)
{
    const auto created =
        call("POST", "/api/v1/servers", QJsonObject{{"name", "Side project"}}, bob);
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.data.toObject().value("role").toString(), QStringLiteral("owner"));
    EXPECT_EQ(created.data.toObject().value("owner_id").toString(), bob.userId);
    const auto servers = get("/api/v1/servers", bob).data.toArray();
    // bob's list holds the fixture workspace and the new one, and the first entry is the
    // fixture's, where his role is member.
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[0].toObject().value("role").toString(), QStringLiteral("member"));
}

} // namespace

namespace {

using AdminMoves = ServerFixture;

TEST_F(AdminMoves, MovingAChannelAnnouncesChannelMoved)
{
    WsTestClient b;
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    const auto category =
        call("POST", QStringLiteral("/api/v1/servers/%1/categories").arg(serverId),
             QJsonObject{{"name", "Archive"}}, alice);
    const QString categoryId = category.data.toObject().value("id").toString();
    const QString path = QStringLiteral("/api/v1/servers/%1/channels/%2").arg(serverId, generalId);
    // Moving a channel is admin-only: bob gets 403.
    EXPECT_EQ(call("PATCH", path, QJsonObject{{"category_id", categoryId}}, bob).status, 403);
    // A negative position is refused with 400.
    EXPECT_EQ(call("PATCH", path, QJsonObject{{"position_in_category", -1}}, alice).status, 400);
    // One PATCH may change category, position and topic together; all three come back in the
    // reply.
    const auto moved =
        call("PATCH", path,
             QJsonObject{
                 {"category_id", categoryId}, {"position_in_category", 3}, {"topic", "old news"}},
             alice);
    ASSERT_EQ(moved.status, 200) << moved.raw.toStdString();
    EXPECT_EQ(moved.data.toObject().value("category_id").toString(), categoryId);
    EXPECT_EQ(moved.data.toObject().value("position_in_category").toInt(), 3);
    EXPECT_EQ(moved.data.toObject().value("topic").toString(), QStringLiteral("old news"));
    EXPECT_TRUE(b.waitFor("channel.moved"));
}

TEST_F(AdminMoves, HiddenStatusLooksOfflineToOthers)
{
    WsTestClient a, b;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(b.open(server.baseUrl(), bob.accessToken));
    // Waits first for bob's own presence, so that the wait after presence.update is not met by his
    // arrival.
    ASSERT_TRUE(a.waitFor("presence", [&](auto &d) { return d.value("user_id") == bob.userId; }));
    b.send("presence.update", QJsonObject{{"status", "hidden"}});
    const auto hidden =
        a.waitFor("presence", [&](auto &d) { return d.value("user_id") == bob.userId; });
    ASSERT_TRUE(hidden);
    // Others see hidden as offline.
    EXPECT_EQ(hidden->value("status").toString(), QStringLiteral("offline"));
    const auto me = get("/api/v1/users/me", bob).data.toObject();
    // bob's own profile keeps the manual status hidden.
    EXPECT_EQ(me.value("manual_status").toString(), QStringLiteral("hidden"));
}

} // namespace
