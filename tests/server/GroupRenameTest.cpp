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
    const QList<Case> refusals = {
        {"a member who did not create it", path, QJsonObject{{"name", "Mine"}}, &bob, 403},
        {"a user outside the workspace", path, QJsonObject{{"name", "Mine"}}, &carol, 404},
        {"an empty name", path, QJsonObject{{"name", "   "}}, &alice, 400},
        {"a name that is not a string", path, QJsonObject{{"name", 5}}, &alice, 400},
        {"an unknown group", QStringLiteral("/api/v1/servers/%1/groups/nope").arg(serverId),
         QJsonObject{{"name", "X"}}, &alice, 404},
    };
    for (const Case &c : refusals)
        EXPECT_EQ(call("PATCH", c.path, c.body, *c.who).status, c.status) << c.what;

    const QJsonArray groups =
        get(QStringLiteral("/api/v1/servers/%1/groups").arg(serverId), alice).data.toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().toObject().value("name").toString(), QStringLiteral("Operations"));
}

} // namespace
