// Who may do what: every refusal the client can meet, as one table.
#include "ServerFixture.h"

namespace {

// Who picks the caller for a row: Owner, Member and Stranger map to the fixture accounts alice,
// bob and carol in the test below, and Nobody maps to a default-constructed Account, which the
// no_token_servers row expects to get 401.
enum class Who { Owner, Member, Stranger, Nobody };

// One row of the table: a gtest case name, the caller, the HTTP method and path, an optional JSON
// body and the status the server must answer.
struct Rule {
    const char *name;
    Who who;
    const char *method;
    // Every occurrence of SID and CID is replaced before the call, so
    // "/api/v1/servers/SID/channels/CID" becomes the fixture's serverId and generalId; paths such
    // as "/api/v1/servers/nope" stay as written and reach an unknown id.
    const char *path; // SID = workspace, CID = #general
    // An empty string, or any text that does not parse to a JSON object, sends no body at all
    // rather than an empty object.
    const char *body;
    // Any value of 400 or more also requires the reply to carry error text.
    int status;
};

// Lets gtest print a Rule by its name in failure output instead of dumping the struct's bytes.
void PrintTo(const Rule &c, std::ostream *os)
{
    *os << c.name;
}

class AccessRules : public ServerFixture, public ::testing::WithParamInterface<Rule> {};

TEST_P(AccessRules, AnswerTheExpectedStatus)
{
    const Rule &rule = GetParam();
    QString path = QString::fromLatin1(rule.path);
    // The SID replacement runs first, then CID on its result.
    path.replace(QLatin1String("SID"), serverId).replace(QLatin1String("CID"), generalId);
    // For "" fromJson yields a null document, and isObject() is false, so QJsonValue() is passed
    // at the call below.
    const auto doc = QJsonDocument::fromJson(QByteArray(rule.body));
    LocalServer::Account nobody;
    // Nested conditionals rather than a switch, so that the reference can bind to a const member
    // or to the local nobody, which outlives the call.
    const LocalServer::Account &who = rule.who == Who::Owner      ? alice
                                      : rule.who == Who::Member   ? bob
                                      : rule.who == Who::Stranger ? carol
                                                                  : nobody;
    const auto reply = call(QString::fromLatin1(rule.method), path,
                            doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(), who);
    // The raw reply is printed on a mismatch so the server's own message shows which rule it
    // applied.
    EXPECT_EQ(reply.status, rule.status) << reply.raw.toStdString();
    // Success rows (200, 201) skip this check, since only refusals must explain themselves.
    if (rule.status >= 400) {
        EXPECT_FALSE(reply.error().isEmpty()) << reply.raw.toStdString();
    }
}

// The row names become the test names, so each must be unique and use only letters, digits and
// underscores. Strangers get 404 on workspace resources, as if the workspace did not exist, while
// members get 403 on admin-only actions; owners get 400 for malformed bodies and 404 for unknown
// ids.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessRules,
    ::testing::Values(
        Rule{"no_token_servers", Who::Nobody, "GET", "/api/v1/servers", "", 401},
        Rule{"stranger_detail", Who::Stranger, "GET", "/api/v1/servers/SID", "", 404},
        Rule{"stranger_history", Who::Stranger, "GET", "/api/v1/channels/CID/messages", "", 404},
        Rule{"stranger_groups", Who::Stranger, "GET", "/api/v1/servers/SID/groups", "", 404},
        Rule{"stranger_invite", Who::Stranger, "POST", "/api/v1/servers/SID/invites", "{}", 404},
        Rule{"member_detail", Who::Member, "GET", "/api/v1/servers/SID", "", 200},
        Rule{"member_invite", Who::Member, "POST", "/api/v1/servers/SID/invites", "{}", 201},
        Rule{"member_group", Who::Member, "POST", "/api/v1/servers/SID/groups",
             R"({"name":"Crew","color":"#112233"})", 201},
        Rule{"member_category", Who::Member, "POST", "/api/v1/servers/SID/categories",
             R"({"name":"X"})", 403},
        Rule{"member_channel", Who::Member, "POST", "/api/v1/servers/SID/channels",
             R"({"name":"x","type":"text","category_id":null})", 403},
        Rule{"member_delete_channel", Who::Member, "DELETE", "/api/v1/servers/SID/channels/CID", "",
             403},
        Rule{"member_access_read", Who::Member, "GET", "/api/v1/servers/SID/channels/CID/access",
             "", 403},
        Rule{"member_access_write", Who::Member, "PUT", "/api/v1/servers/SID/channels/CID/access",
             R"({"principals":[]})", 403},
        Rule{"owner_category", Who::Owner, "POST", "/api/v1/servers/SID/categories",
             R"({"name":"Ops"})", 201},
        Rule{"owner_channel_no_category", Who::Owner, "POST", "/api/v1/servers/SID/channels",
             R"({"name":"ops","type":"text","category_id":null})", 201},
        Rule{"owner_channel_bad_type", Who::Owner, "POST", "/api/v1/servers/SID/channels",
             R"({"name":"ops","type":"video","category_id":null})", 400},
        Rule{"owner_channel_unknown_category", Who::Owner, "POST", "/api/v1/servers/SID/channels",
             R"({"name":"ops","type":"text","category_id":"nope"})", 404},
        Rule{"owner_channel_name_number", Who::Owner, "POST", "/api/v1/servers/SID/channels",
             R"({"name":7,"type":"text"})", 400},
        Rule{
            "owner_category_too_long", Who::Owner, "POST", "/api/v1/servers/SID/categories",
            R"({"name":"01234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"})",
            400},
        Rule{"owner_access_bad_principal", Who::Owner, "PUT",
             "/api/v1/servers/SID/channels/CID/access",
             R"({"principals":[{"principal_type":"robot","principal_id":"x"}]})", 400},
        Rule{"owner_access_not_array", Who::Owner, "PUT", "/api/v1/servers/SID/channels/CID/access",
             R"({"principals":"all"})", 400},
        Rule{"owner_unknown_workspace", Who::Owner, "GET", "/api/v1/servers/nope", "", 404},
        Rule{"owner_unknown_thread", Who::Owner, "GET", "/api/v1/messages/nope/thread", "", 404},
        Rule{"wrong_method", Who::Owner, "DELETE", "/api/v1/servers", "", 405},
        Rule{"unknown_path", Who::Owner, "GET", "/api/v1/nothing", "", 404},
        Rule{"empty_workspace_name", Who::Owner, "POST", "/api/v1/servers", R"({"name":"  "})",
             400},
        Rule{"bad_invite", Who::Stranger, "POST", "/api/v1/invites/NOPE/accept", "{}", 404},
        Rule{"empty_search", Who::Owner, "GET", "/api/v1/search?q=%20", "", 400}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
