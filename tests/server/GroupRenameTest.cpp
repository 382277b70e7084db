/*
 * Exercises renaming of workspace groups over the REST API through the shared server fixture: a
 * group is created with POST, changed with PATCH, and read back with GET. Requests are sent as
 * alice, bob or carol through the fixture's call and get helpers, and each test checks the
 * returned status and JSON. The tests cover who may rename a group, how names are trimmed and
 * compared for uniqueness, and that the member count follows adds and removals.
 */
#include "ServerFixture.h"

namespace {

using GroupRename = ServerFixture;

TEST_F(GroupRename, CreatorAndAdminsRenameOthersAreRefused)
{
    const auto created = call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(serverId),
                              QJsonObject{{"name", "Ops"}, {"color", "#5865F2"}}, alice);
    ASSERT_EQ(created.status, 201);
    const QString path = QStringLiteral("/api/v1/servers/%1/groups/%2")
                             .arg(serverId, created.data.toObject().value("id").toString());

    // The name is sent with spaces around it; the reply must show it trimmed, and the color given
    // at creation must be unchanged, so a PATCH with only a name leaves the other fields alone.
    const auto renamed = call("PATCH", path, QJsonObject{{"name", "  Operations "}}, alice);
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.data.toObject().value("name").toString(), QStringLiteral("Operations"));
    EXPECT_EQ(renamed.data.toObject().value("color").toString(), QStringLiteral("#5865F2"));

    struct Case {
        const char *what;
        QString path;
        QJsonObject body;
        const LocalServer::Account *who;
        int status;
    };
    // Bob is in the workspace but did not create the group and gets 403, while carol, outside it,
    // gets 404. A name of only spaces counts as empty, and a number in place of a string is also
    // refused with 400.
    const QList<Case> refusals = {
        {"a member who did not create it", path, QJsonObject{{"name", "Mine"}}, &bob, 403},
        {"a user outside the workspace", path, QJsonObject{{"name", "Mine"}}, &carol, 404},
        {"an empty name", path, QJsonObject{{"name", "   "}}, &alice, 400},
        {"a name that is not a string", path, QJsonObject{{"name", 5}}, &alice, 400},
        {"an unknown group", QStringLiteral("/api/v1/servers/%1/groups/nope").arg(serverId),
         QJsonObject{{"name", "X"}}, &alice, 404},
    };
    // The case's text is streamed into the failure message, so a failing case names itself.
    for (const Case &c : refusals)
        EXPECT_EQ(call("PATCH", c.path, c.body, *c.who).status, c.status) << c.what;

    // After all the refusals there is still exactly one group with the renamed name, so no refused
    // request changed or added anything.
    const QJsonArray groups =
        get(QStringLiteral("/api/v1/servers/%1/groups").arg(serverId), alice).data.toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().toObject().value("name").toString(), QStringLiteral("Operations"));
}

TEST_F(GroupRename, NamesAreUniquePerWorkspaceIgnoringCaseAndWidth)
{
    const QString groups = QStringLiteral("/api/v1/servers/%1/groups").arg(serverId);
    const auto create = [&](const QString &name, const LocalServer::Account &who) {
        return call("POST", groups, QJsonObject{{"name", name}, {"color", "#5865F2"}}, who);
    };
    ASSERT_EQ(create(QStringLiteral("Admins"), alice).status, 201);
    // Bob creates Ops so that he can rename it later as its creator.
    const auto ops = create(QStringLiteral("Ops"), bob);
    ASSERT_EQ(ops.status, 201);

    // Fullwidth "Ａｄｍｉｎｓ" folds to "admins" as well.
    for (const QString &lookAlike : {QStringLiteral("admins"), QStringLiteral(" ADMINS "),
                                     QStringLiteral("\uFF21\uFF44\uFF4D\uFF49\uFF4E\uFF53")}) {
        // Each look-alike must be refused with both the 409 status and the exact error text.
        const auto refused = create(lookAlike, bob);
        EXPECT_EQ(refused.status, 409) << lookAlike.toStdString();
        EXPECT_EQ(refused.error(),
                  QStringLiteral("This workspace already has a group with that name"));
    }
    const QString opsPath = groups + u'/' + ops.data.toObject().value("id").toString();
    // Renaming into a case variant of another group's name is refused just like creating one.
    EXPECT_EQ(call("PATCH", opsPath, QJsonObject{{"name", "aDmInS"}}, bob).status, 409);
    // Its own name in another case is a rename, and another workspace may use the name.
    EXPECT_EQ(call("PATCH", opsPath, QJsonObject{{"name", "OPS"}}, bob).status, 200);
    // Carol's own workspace, used to show that the name is unique only within one workspace.
    const QString other = server.createWorkspace(carol.accessToken, QStringLiteral("Elsewhere"));
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(other),
                   QJsonObject{{"name", "Admins"}, {"color", "#5865F2"}}, carol)
                  .status,
              201);

    // Only the two groups of this workspace are listed. The test expects creation order, with Ops
    // second under its new name "OPS".
    const QJsonArray listed = get(groups, alice).data.toArray();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(1).toObject().value("name").toString(), QStringLiteral("OPS"));
}

TEST_F(GroupRename, GroupsCarryTheirMemberCount)
{
    const QString groups = QStringLiteral("/api/v1/servers/%1/groups").arg(serverId);
    const auto created =
        call("POST", groups, QJsonObject{{"name", "Leads"}, {"color", "#5865F2"}}, alice);
    ASSERT_EQ(created.status, 201);
    // With a default of -1 a missing member_count fails the check instead of reading as 0.
    EXPECT_EQ(created.data.toObject().value("member_count").toInteger(-1), 0);
    const QString members =
        groups + u'/' + created.data.toObject().value("id").toString() + QStringLiteral("/members");
    ASSERT_EQ(call("POST", members, QJsonObject{{"user_id", alice.userId}}, alice).status, 204);
    ASSERT_EQ(call("POST", members, QJsonObject{{"user_id", bob.userId}}, alice).status, 204);
    // Two adds and one removal leave 0 + 1 + 1 - 1 = 1 member, and bob reads that count back.
    ASSERT_EQ(call("DELETE", members + u'/' + alice.userId, {}, alice).status, 204);
    EXPECT_EQ(
        get(groups, bob).data.toArray().first().toObject().value("member_count").toInteger(-1), 1);
}

} // namespace
