// An owner of one workspace reaching into another through their own
// workspace's paths: every such request is refused and changes nothing there.
#include "ServerFixture.h"

namespace {

// One cross-workspace request with the expected refusal status. An empty body parses to no JSON
// object, so the request is sent without a body.
struct CrossCase {
    const char *name;
    const char *method;
    // SID/CID: alice's workspace and its #general; XCID, XCAT, XGRP: a
    // channel, category and group of carol's workspace; AID, XUID: alice, carol.
    const char *path;
    const char *body;
    int status;
};

class CrossWorkspace : public ServerFixture {
protected:
    void SetUp() override
    {
        // If the base fixture failed there is no workspace to build on, so SetUp returns at once.
        ServerFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Carol owns this second workspace, and alice, who sends every request, is not a member of
        // it.
        otherId = server.createWorkspace(carol.accessToken, QStringLiteral("Other"));
        ASSERT_FALSE(otherId.isEmpty());
        // The new workspace's first listed channel serves as carol's channel.
        otherChannel = get(QStringLiteral("/api/v1/servers/%1").arg(otherId), carol)
                           .data.toObject()
                           .value("channels")
                           .toArray()
                           .first()
                           .toObject()
                           .value("id")
                           .toString();
        otherCategory = call("POST", QStringLiteral("/api/v1/servers/%1/categories").arg(otherId),
                             QJsonObject{{"name", "Ops"}}, carol)
                            .data.toObject()
                            .value("id")
                            .toString();
        otherGroup = call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(otherId),
                          QJsonObject{{"name", "Crew"}, {"color", "#112233"}}, carol)
                         .data.toObject()
                         .value("id")
                         .toString();
        ASSERT_FALSE(otherChannel.isEmpty() || otherCategory.isEmpty() || otherGroup.isEmpty());
        // Putting carol in her own group gives the members list something a wrongly accepted
        // removal could change.
        ASSERT_EQ(
            call("POST",
                 QStringLiteral("/api/v1/servers/%1/groups/%2/members").arg(otherId, otherGroup),
                 QJsonObject{{"user_id", carol.userId}}, carol)
                .status,
            204);
    }

    // Replaces the placeholders in a path or body with real ids. For example,
    // "/api/v1/servers/SID/channels/XCID" becomes alice's workspace id followed by carol's channel
    // id.
    QString expand(const char *text) const
    {
        QString out = QString::fromUtf8(text);
        // Longer names first: "XCID" contains "CID".
        out.replace(QLatin1String("XCID"), otherChannel)
            .replace(QLatin1String("XCAT"), otherCategory)
            .replace(QLatin1String("XGRP"), otherGroup)
            .replace(QLatin1String("XUID"), carol.userId)
            .replace(QLatin1String("SID"), serverId)
            .replace(QLatin1String("CID"), generalId)
            .replace(QLatin1String("AID"), alice.userId);
        return out;
    }

    // Everything carol's workspace holds that the requests could touch.
    QByteArray otherWorkspace() const
    {
        // Concatenates carol's raw replies for her workspace, its groups, the group's members, the
        // channel's access list and its messages. Two snapshots are equal only if none of these
        // changed, and each read must succeed.
        const QString base = QStringLiteral("/api/v1/servers/%1").arg(otherId);
        QByteArray all;
        for (const QString &path :
             {base, base + "/groups", base + "/groups/" + otherGroup + "/members",
              base + "/channels/" + otherChannel + "/access",
              QStringLiteral("/api/v1/channels/%1/messages").arg(otherChannel)}) {
            const auto reply = get(path, carol);
            EXPECT_EQ(reply.status, 200) << path.toStdString();
            all += reply.raw + '\n';
        }
        return all;
    }

    // Ids from carol's workspace, filled in by SetUp.
    QString otherId, otherChannel, otherCategory, otherGroup;
};

// Rows that name carol's objects in the path expect 404. The last two, which change alice's own
// channel but name carol's group or member in the body, expect 400.
const CrossCase kCases[] = {
    CrossCase{"channel_rename", "PATCH", "/api/v1/servers/SID/channels/XCID", R"({"name":"taken"})",
              404},
    CrossCase{"channel_move", "PATCH", "/api/v1/servers/SID/channels/XCID",
              R"({"position_in_category":3})", 404},
    CrossCase{"channel_delete", "DELETE", "/api/v1/servers/SID/channels/XCID", "", 404},
    CrossCase{"channel_access_read", "GET", "/api/v1/servers/SID/channels/XCID/access", "", 404},
    CrossCase{"channel_access_write", "PUT", "/api/v1/servers/SID/channels/XCID/access",
              R"({"principals":[{"principal_type":"user","principal_id":"AID"}]})", 404},
    CrossCase{"channel_into_their_category", "PATCH", "/api/v1/servers/SID/channels/CID",
              R"({"category_id":"XCAT"})", 404},
    CrossCase{"channel_created_in_their_category", "POST", "/api/v1/servers/SID/channels",
              R"({"name":"x","type":"text","category_id":"XCAT"})", 404},
    CrossCase{"category_rename", "PATCH", "/api/v1/servers/SID/categories/XCAT",
              R"({"name":"taken"})", 404},
    CrossCase{"category_delete", "DELETE", "/api/v1/servers/SID/categories/XCAT", "", 404},
    CrossCase{"group_delete", "DELETE", "/api/v1/servers/SID/groups/XGRP", "", 404},
    CrossCase{"group_members_read", "GET", "/api/v1/servers/SID/groups/XGRP/members", "", 404},
    CrossCase{"group_member_add", "POST", "/api/v1/servers/SID/groups/XGRP/members",
              R"({"user_id":"AID"})", 404},
    CrossCase{"group_member_remove", "DELETE", "/api/v1/servers/SID/groups/XGRP/members/XUID", "",
              404},
    CrossCase{"access_for_their_group", "PUT", "/api/v1/servers/SID/channels/CID/access",
              R"({"principals":[{"principal_type":"group","principal_id":"XGRP"}]})", 400},
    CrossCase{"access_for_their_member", "PUT", "/api/v1/servers/SID/channels/CID/access",
              R"({"principals":[{"principal_type":"user","principal_id":"XUID"}]})", 400}};

// One workspace for the whole table: every request is refused, so none of
// them can change what the next one meets.
TEST_F(CrossWorkspace, IsRefusedAndChangesNothing)
{
    // One snapshot serves for the whole table, because each row is checked against it after
    // running.
    const QByteArray before = otherWorkspace();
    for (const CrossCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // The body is expanded before parsing, so placeholders inside JSON strings become real
        // ids.
        const auto doc = QJsonDocument::fromJson(expand(c.body).toUtf8());
        const auto reply = call(QString::fromLatin1(c.method), expand(c.path),
                                doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(), alice);
        EXPECT_EQ(reply.status, c.status) << reply.raw.toStdString();
        // A refusal must also carry an error message.
        EXPECT_FALSE(reply.error().isEmpty()) << reply.raw.toStdString();
        // Compared after every row, so the first request that changes carol's workspace is the one
        // reported.
        EXPECT_EQ(otherWorkspace(), before);
    }
}

} // namespace
