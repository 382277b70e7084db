/*
 * Exercises the administrative side of AppState against a live server provided by LiveFixture:
 * categories, channels, groups and their members, channel access, workspace creation, joining by
 * invite, and search. Each test signs users in with ready() or signIn() and drives one AppState
 * through coroutines awaited with QCoro::waitFor. It then checks that same state directly, or
 * another user's state through eventually(), which is retried until the server's events have
 * arrived. Refusals are checked through lastError(), which the tests clear with clearLastError()
 * before the next step whose error they inspect.
 */
#include "LiveFixture.h"

namespace {

using LiveAdmin = LiveFixture;

TEST_F(LiveAdmin, CategoriesAndChannelsReloadTheWorkspaceForEveryone)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    AppState &s = **alice;

    // Returns the last category with this name in the state's current workspace, or nullopt if
    // there is none. Callers that dereference the result rely on the name being present.
    const auto categoryNamed = [](const AppState &state, const QString &name) {
        std::optional<ChannelCategory> found;
        for (const ChannelCategory &c : state.currentServer()->categories)
            if (c.name == name)
                found = c;
        return found;
    };
    // The count is taken before any change, so that deleting the created category at the end can
    // be checked against the same number.
    const qsizetype before = s.currentServer()->categories.size();
    QCoro::waitFor(s.createCategory(QStringLiteral("Projects")));
    ASSERT_FALSE(s.lastError().has_value()) << s.lastError()->toStdString();
    ASSERT_EQ(s.currentServer()->categories.size(), before + 1);
    // The id is kept so the test can check that a rename preserves it, and so that the later
    // channel and delete steps can target this category.
    const QString category = categoryNamed(s, QStringLiteral("Projects"))->id;
    QCoro::waitFor(s.renameCategory(category, QStringLiteral("Work")));
    ASSERT_TRUE(categoryNamed(s, QStringLiteral("Work")).has_value());
    EXPECT_EQ(categoryNamed(s, QStringLiteral("Work"))->id, category);

    // Bob's state follows through the structure events.
    ASSERT_TRUE(
        eventually([&] { return categoryNamed(**bob, QStringLiteral("Work")).has_value(); }));

    // A created channel opens, whatever its type; without a category it sends null.
    QCoro::waitFor(
        s.createChannel(QStringLiteral("standup"), QStringLiteral("voice"), std::nullopt));
    // Even a voice channel becomes the open one as soon as it is created.
    ASSERT_TRUE(s.currentChannel());
    EXPECT_EQ(s.currentChannel()->name, QStringLiteral("standup"));
    EXPECT_FALSE(s.currentChannel()->categoryId.has_value());
    // Passing the category id places the new channel in it, and that channel is opened in turn.
    QCoro::waitFor(s.createChannel(QStringLiteral("plans"), QStringLiteral("text"), category));
    EXPECT_EQ(s.currentChannel()->categoryId, category);
    ASSERT_TRUE(
        eventually([&] { return channelNamed(**bob, QStringLiteral("plans")).has_value(); }));
    // Bob sees the new channel but does not follow it; only the creator's open channel changes.
    EXPECT_EQ((*bob)->currentChannel()->name, QStringLiteral("general")) << "bob stays where he is";

    // Deleting the category brings the count back to its value from before the test created it.
    QCoro::waitFor(s.deleteCategory(category));
    EXPECT_EQ(s.currentServer()->categories.size(), before);
    EXPECT_FALSE(s.lastError().has_value());
}

TEST_F(LiveAdmin, DeletingTheOpenChannelOpensTheFirstTextChannelInServerOrder)
{
    // Both channels are made before alice signs in, so they are part of her first load of the
    // workspace.
    createChannel(QStringLiteral("zeta"));
    const QString doomed = createChannel(QStringLiteral("doomed"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    AppState &s = **alice;
    // A copy of the channel opened at sign-in, taken before any deletion so it can be compared
    // afterwards.
    const Channel general = *s.currentChannel();

    // Deleting a channel that is not open keeps the open one.
    QCoro::waitFor(s.deleteChannel(*channelNamed(s, QStringLiteral("zeta"))));
    EXPECT_EQ(s.currentChannel()->id, general.id);
    EXPECT_FALSE(channelNamed(s, QStringLiteral("zeta")).has_value());

    // Opening doomed first makes the next deletion hit the open channel rather than a background
    // one.
    QCoro::waitFor(s.selectChannel(*channelNamed(s, QStringLiteral("doomed"))));
    QCoro::waitFor(s.deleteChannel(*channelNamed(s, QStringLiteral("doomed"))));
    ASSERT_TRUE(s.currentChannel());
    // The expected channel is recomputed from channels() in its current order: the first one of
    // type "text". If no text channel remained, firstText would stay empty and the check would
    // fail.
    QString firstText;
    for (const Channel &c : s.channels())
        if (c.type == QLatin1String("text")) {
            firstText = c.id;
            break;
        }
    EXPECT_EQ(s.currentChannel()->id, firstText);
    EXPECT_NE(s.currentChannel()->id, doomed);
}

// Bob is a member rather than an admin, so his channel creation must fail with a non-empty reason
// and leave his channel list at its old size.
TEST_F(LiveAdmin, MembersCannotAdministerAndSeeTheServersReason)
{
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(bob);
    const qsizetype before = (*bob)->channels().size();
    QCoro::waitFor(
        (*bob)->createChannel(QStringLiteral("mine"), QStringLiteral("text"), std::nullopt));
    ASSERT_TRUE((*bob)->lastError().has_value());
    EXPECT_FALSE((*bob)->lastError()->isEmpty());
    EXPECT_EQ((*bob)->channels().size(), before);
}

TEST_F(LiveAdmin, GroupsMembersAndChannelAccess)
{
    // The channel is created before the users sign in, so both of them have it in their first
    // channel list.
    const QString secret = createChannel(QStringLiteral("secret"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    AppState &s = **alice;

    QCoro::waitFor(s.createGroup(QStringLiteral("Ops"), QStringLiteral("#3366ff")));
    // The workspace starts with no groups here, so the one just created must be the only one.
    ASSERT_EQ(s.groups().size(), 1);
    const Group ops = s.groups().first();
    EXPECT_EQ(ops.color, QStringLiteral("#3366ff"));

    EXPECT_EQ(QCoro::waitFor(s.groupMembers(ops)), QStringList());
    // addGroupMember reports success as a bool; the membership list is then read back from the
    // server to confirm it.
    EXPECT_TRUE(QCoro::waitFor(s.addGroupMember(ops, bob->userId)));
    EXPECT_EQ(QCoro::waitFor(s.groupMembers(ops)), QStringList{bob->userId});
    EXPECT_TRUE(QCoro::waitFor(s.removeGroupMember(ops, bob->userId)));
    EXPECT_EQ(QCoro::waitFor(s.groupMembers(ops)), QStringList());

    // Restricting the channel to the (now empty) group hides it from bob.
    const Channel secretChannel = *channelNamed(s, QStringLiteral("secret"));
    EXPECT_EQ(QCoro::waitFor(s.channelAccess(secretChannel)), QList<AccessPrincipal>());
    // An AccessPrincipal pairs a kind string with an id; here the kind is "group" and the id is
    // the Ops group's id.
    const QList<AccessPrincipal> onlyOps = {{QStringLiteral("group"), ops.id}};
    EXPECT_TRUE(QCoro::waitFor(s.setChannelAccess(secretChannel, onlyOps)));
    EXPECT_EQ(QCoro::waitFor(s.channelAccess(secretChannel)), onlyOps);
    // Bob reselects his current workspace to reload its channels; only this reload is checked to
    // reflect the new access list.
    QCoro::waitFor((*bob)->selectServer(*(*bob)->currentSummary()));
    // The channel's id is streamed into the failure message for diagnosis.
    EXPECT_FALSE(channelNamed(**bob, QStringLiteral("secret")).has_value()) << secret.toStdString();

    // Opening it to bob by name makes it visible again; an empty list clears it.
    QCoro::waitFor(s.setChannelAccess(secretChannel, {{QStringLiteral("user"), bob->userId}}));
    QCoro::waitFor((*bob)->selectServer(*(*bob)->currentSummary()));
    EXPECT_TRUE(channelNamed(**bob, QStringLiteral("secret")).has_value());
    // An empty list lifts the restriction, and channelAccess then reads back as empty rather than
    // as nullopt.
    QCoro::waitFor(s.setChannelAccess(secretChannel, {}));
    EXPECT_EQ(QCoro::waitFor(s.channelAccess(secretChannel)), QList<AccessPrincipal>());

    // A refused deletion says why, and still reloads the list.
    QCoro::waitFor((*bob)->loadGroups());
    ASSERT_EQ((*bob)->groups().size(), 1);
    EXPECT_FALSE(QCoro::waitFor((*bob)->deleteGroup(ops)));
    EXPECT_EQ((*bob)->groups().size(), 1);
    // value_or keeps both the check and the failure message well-defined when no error was set.
    EXPECT_TRUE((*bob)->lastError().value_or(QString()).startsWith(u"Only the group's creator"))
        << (*bob)->lastError().value_or(QString()).toStdString();
    QCoro::waitFor(s.deleteGroup(ops));
    EXPECT_TRUE(s.groups().isEmpty());
}

// Carol is registered fresh, so she belongs to no workspace until she creates one.
TEST_F(LiveAdmin, CreatedWorkspaceIsSelected)
{
    server.registerUser(QStringLiteral("carol"), QStringLiteral("carol@example.com"), kPassword);
    auto carol = signIn(QStringLiteral("carol@example.com"));
    ASSERT_TRUE(carol);
    QCoro::waitFor((*carol)->bootstrap());
    ASSERT_FALSE((*carol)->currentSummary().has_value());
    // A newly created workspace becomes the current one with an open channel, and its creator
    // counts as owner or admin.
    QCoro::waitFor((*carol)->createWorkspace(QStringLiteral("Carol's place")));
    ASSERT_EQ((*carol)->servers().size(), 1);
    ASSERT_TRUE((*carol)->currentSummary());
    EXPECT_EQ((*carol)->currentSummary()->name, QStringLiteral("Carol's place"));
    ASSERT_TRUE((*carol)->currentChannel());
    EXPECT_TRUE((*carol)->isOwnerOrAdmin());
}

TEST_F(LiveAdmin, JoiningByInviteCodeSelectsTheWorkspace)
{
    server.registerUser(QStringLiteral("carol"), QStringLiteral("carol@example.com"), kPassword);
    auto carol = signIn(QStringLiteral("carol@example.com"));
    ASSERT_TRUE(carol);
    QCoro::waitFor((*carol)->bootstrap());
    ASSERT_TRUE((*carol)->servers().isEmpty());

    // Unknown codes are refused with the server's reason and change nothing.
    EXPECT_FALSE(QCoro::waitFor((*carol)->joinWorkspace(QStringLiteral("NOSUCHCODE"))));
    ASSERT_TRUE((*carol)->lastError().has_value());
    EXPECT_EQ(*(*carol)->lastError(), QStringLiteral("This invite is unknown or has expired"));
    EXPECT_TRUE((*carol)->servers().isEmpty());
    EXPECT_FALSE((*carol)->currentSummary().has_value());
    (*carol)->clearLastError();

    // The invite is created directly on the server using bob's token for the fixture's workspace;
    // its code is read from the "code" field of the answer.
    const auto invite = server.request(QStringLiteral("POST"),
                                       QStringLiteral("/api/v1/servers/%1/invites").arg(workspace),
                                       QJsonObject(), bobAccount.accessToken);
    const QString code = invite.data.toObject().value(QStringLiteral("code")).toString();
    ASSERT_FALSE(code.isEmpty());
    // Pasted with blanks around it, in lower case: still the same invite.
    EXPECT_TRUE(QCoro::waitFor(
        (*carol)->joinWorkspace(QStringLiteral("  ") + code.toLower() + QStringLiteral("\n"))));
    // A successful join leaves no error, selects the joined workspace and opens its "general"
    // channel.
    EXPECT_FALSE((*carol)->lastError().has_value());
    ASSERT_TRUE((*carol)->currentSummary());
    EXPECT_EQ((*carol)->currentSummary()->id, workspace);
    ASSERT_TRUE((*carol)->currentChannel());
    EXPECT_EQ((*carol)->currentChannel()->name, QStringLiteral("general"));
}

TEST_F(LiveAdmin, GroupRenameAndRefusedMembershipChanges)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    AppState &s = **alice;
    // The colour is passed as a hex string.
    ASSERT_TRUE(QCoro::waitFor(s.createGroup(QStringLiteral("Ops"), QStringLiteral("#5865F2"))));
    const Group ops = s.groups().first();
    ASSERT_TRUE(QCoro::waitFor(s.renameGroup(ops, QStringLiteral("Operations"))));
    ASSERT_EQ(s.groups().size(), 1);
    EXPECT_EQ(s.groups().first().name, QStringLiteral("Operations"));
    EXPECT_EQ(s.groups().first().id, ops.id);

    // Bob did not create the group: the server refuses, and he is told so.
    QCoro::waitFor((*bob)->loadGroups());
    // Bob is not the group's creator, so adding himself is refused: the call returns false and
    // sets lastError().
    EXPECT_FALSE(QCoro::waitFor((*bob)->addGroupMember(ops, bob->userId)));
    ASSERT_TRUE((*bob)->lastError().has_value());
    (*bob)->clearLastError();
    EXPECT_FALSE(QCoro::waitFor((*bob)->renameGroup(ops, QStringLiteral("Mine"))));
    EXPECT_TRUE((*bob)->lastError().has_value());
    // Alice reads the membership from the server to confirm that bob's refused add left it empty.
    EXPECT_EQ(QCoro::waitFor(s.groupMembers(ops)), QStringList());
    // Reloading from the server shows that bob's refused rename did not take effect.
    QCoro::waitFor(s.loadGroups());
    EXPECT_EQ(s.groups().first().name, QStringLiteral("Operations"));

    // An unknown channel: loading and saving its access are refused and reported.
    Channel bogus;
    // A default-constructed Channel with only its id set is enough to address it in access calls.
    bogus.id = QStringLiteral("no-such-channel");
    // channelAccess returns nullopt on failure. This is distinct from an empty list, which means
    // the channel has no restriction.
    EXPECT_FALSE(QCoro::waitFor(s.channelAccess(bogus)).has_value());
    EXPECT_TRUE(s.lastError().has_value());
    s.clearLastError();
    EXPECT_FALSE(QCoro::waitFor(s.setChannelAccess(bogus, {})));
    EXPECT_TRUE(s.lastError().has_value());
}

TEST_F(LiveAdmin, SearchTrimsAndEncodes)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    AppState &s = **alice;
    // Sending is not awaited; the local echo appears at once and is replaced later.
    s.sendMessage(QStringLiteral("<p>deploy plan b</p>"), QStringLiteral("deploy plan b"),
                  std::nullopt);
    s.sendMessage(QStringLiteral("<p>lunch</p>"), QStringLiteral("lunch"), std::nullopt);
    // Waits until both messages are present and the last one's "pending-" echo id has been
    // replaced by the stored one, so that search can find both.
    ASSERT_TRUE(eventually([&] {
        return s.messages().size() == 2 &&
               !s.messages().last().id.startsWith(QStringLiteral("pending-"));
    }));

    // Blanks and a newline around the query do not prevent a match, and the result carries the
    // stored HTML content.
    QCoro::waitFor(s.search(QStringLiteral("  plan b \n")));
    EXPECT_FALSE(s.isSearching());
    ASSERT_EQ(s.searchResults().size(), 1);
    EXPECT_EQ(s.searchResults().first().content, QStringLiteral("<p>deploy plan b</p>"));

    // A query made only of whitespace yields no results and raises no error.
    QCoro::waitFor(s.search(QStringLiteral(" \n ")));
    EXPECT_TRUE(s.searchResults().isEmpty());
    EXPECT_FALSE(s.lastError().has_value());
}

TEST_F(LiveAdmin, SearchFindsTextWithAmpersandsAndPluses)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    AppState &s = **alice;
    s.sendMessage(QStringLiteral("<p>R&amp;D budget in C++</p>"),
                  QStringLiteral("R&D budget in C++"), std::nullopt);
    s.sendMessage(QStringLiteral("<p>R is a language</p>"), QStringLiteral("R is a language"),
                  std::nullopt);
    ASSERT_TRUE(eventually([&] {
        return s.messages().size() == 2 &&
               !s.messages().last().id.startsWith(QStringLiteral("pending-"));
    }));

    // In a URL query string, an unencoded & would end the parameter and + would read as a space.
    // Each query must match exactly the one message containing it, since "R is a language"
    // contains neither "R&D" nor "C++".
    for (const QString &query : {QStringLiteral("R&D"), QStringLiteral("C++")}) {
        QCoro::waitFor(s.search(query));
        ASSERT_EQ(s.searchResults().size(), 1) << query.toStdString();
        EXPECT_EQ(s.searchResults().first().content,
                  QStringLiteral("<p>R&amp;D budget in C++</p>"));
    }
}

} // namespace
