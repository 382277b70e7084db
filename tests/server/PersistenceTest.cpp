/*
 * Tests that the local server keeps its data across a clean restart and after being killed, and
 * that demo mode seeds its data only once. The Persistence tests use the fixture's server and
 * accounts: they write through the socket and REST, restart or kill the server, then read back.
 * The DemoData tests start their own LocalServer with demo options. They sign in as the demo
 * accounts and check the seeded workspace, channels, conversation and group. They also check the
 * 3,000-message #history channel, which is re-created if deleted, and a second account whose
 * password comes from a command-line option.
 */
#include "ServerFixture.h"
#include "WsTestClient.h"

#include <QTemporaryDir>

namespace {

using Persistence = ServerFixture;

TEST_F(Persistence, RestartKeepsAccountsMessagesAndThePort)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    a.send("message.send",
           QJsonObject{{"channel_id", generalId}, {"content", "<p>remember me</p>"}});
    const auto sent = a.waitFor("message.new");
    ASSERT_TRUE(sent);
    // The reaction goes on the confirmed message, using the id from its event.
    a.send("reaction.add", QJsonObject{{"message_id", sent->value("id")}, {"emoji", "🎉"}});
    ASSERT_TRUE(a.waitFor("reaction.updated"));
    // The port is noted before the restart so the server can be shown to come back on the same
    // one.
    const quint16 port = server.port();

    ASSERT_TRUE(server.restart()) << server.errorString().toStdString();
    EXPECT_EQ(server.port(), port);
    // The restart drops the old socket, so the client must see it closed.
    EXPECT_TRUE(a.waitClosed());

    // Tokens, workspace, history and reactions all survive.
    const auto history = get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), bob);
    ASSERT_EQ(history.status, 200);
    const auto messages = history.data.toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject().value("content").toString(),
              QStringLiteral("<p>remember me</p>"));
    EXPECT_EQ(messages[0].toObject().value("reactions").toArray().size(), 1);
    // Both the password and the access token issued before the restart still work afterwards.
    EXPECT_TRUE(server.login("alice@example.com", "password-a").ok());
    WsTestClient again;
    EXPECT_TRUE(again.open(server.baseUrl(), alice.accessToken));
}

TEST_F(Persistence, AKilledServerKeepsWhatItHadConfirmed)
{
    WsTestClient a;
    ASSERT_TRUE(a.open(server.baseUrl(), alice.accessToken));
    a.send("message.send", QJsonObject{{"channel_id", generalId}, {"content", "<p>durable</p>"}});
    ASSERT_TRUE(a.waitFor("message.new")); // confirmed to the sender
    const auto group = call("POST", QStringLiteral("/api/v1/servers/%1/groups").arg(serverId),
                            QJsonObject{{"name", "Kept"}, {"color", "#123456"}}, alice);
    ASSERT_EQ(group.status, 201);

    // A kill gives no clean shutdown. Both the message confirmed to the sender and the group
    // answered with 201 are still expected after the restart.
    server.kill();
    ASSERT_TRUE(server.restart()) << server.errorString().toStdString();
    const auto messages =
        get(QStringLiteral("/api/v1/channels/%1/messages").arg(generalId), alice).data.toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject().value("content").toString(), QStringLiteral("<p>durable</p>"));
    EXPECT_EQ(
        get(QStringLiteral("/api/v1/servers/%1/groups").arg(serverId), alice).data.toArray().size(),
        1);
}

TEST(DemoData, SeedsAnEmptyFolderOnceWithASignInAccount)
{
    // Demo on and no data folder given.
    LocalServer server({.demo = true, .extraArgs = {}, .dataDir = {}});
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const auto demo = server.login("demo@corvalen.local", "corvalen-demo");
    ASSERT_TRUE(demo.ok());
    const auto servers =
        server.request("GET", "/api/v1/servers", {}, demo.accessToken).data.toArray();
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers[0].toObject().value("name").toString(), QStringLiteral("Corvalen Demo"));
    const QString sid = servers[0].toObject().value("id").toString();
    const auto detail =
        server.request("GET", QStringLiteral("/api/v1/servers/%1").arg(sid), {}, demo.accessToken)
            .data.toObject();
    EXPECT_EQ(detail.value("categories").toArray().size(), 2);
    EXPECT_EQ(detail.value("members").toArray().size(), 4);
    // Voice channels are counted and skipped. Messages are summed over text channels with one
    // unpaged request each, so #history adds at most one page, and the total is only checked as a
    // lower bound.
    int voice = 0, text = 0, messages = 0;
    for (const auto &c : detail.value("channels").toArray()) {
        const auto channel = c.toObject();
        if (channel.value("type") == "voice") {
            ++voice;
            continue;
        }
        ++text;
        messages += server
                        .request("GET",
                                 QStringLiteral("/api/v1/channels/%1/messages")
                                     .arg(channel.value("id").toString()),
                                 {}, demo.accessToken)
                        .data.toArray()
                        .size();
    }
    EXPECT_EQ(voice, 1);
    EXPECT_GE(text, 4);
    EXPECT_GE(messages, 24);
    EXPECT_EQ(server
                  .request("GET", QStringLiteral("/api/v1/dm?server_id=%1").arg(sid), {},
                           demo.accessToken)
                  .data.toArray()
                  .size(),
              1);
    EXPECT_EQ(server
                  .request("GET", QStringLiteral("/api/v1/servers/%1/groups").arg(sid), {},
                           demo.accessToken)
                  .data.toArray()
                  .size(),
              1);

    // #history holds 3,000 messages, read back page by page to its first.
    const auto historyId = [&] {
        const auto channels =
            server
                .request("GET", QStringLiteral("/api/v1/servers/%1").arg(sid), {}, demo.accessToken)
                .data.toObject()
                .value("channels")
                .toArray();
        for (const auto &c : channels)
            if (c.toObject().value("name") == "history")
                return c.toObject().value("id").toString();
        return QString();
    };
    // Walks backward one default page at a time, prepending each page. It stops on an empty page
    // or after 20 pages.
    const auto readBack = [&](const QString &channel) {
        QStringList contents;
        QString before;
        for (int page = 0; page < 20; ++page) {
            const QString query =
                before.isEmpty() ? QString() : QStringLiteral("?before=") + before;
            const auto list =
                server
                    .request("GET",
                             QStringLiteral("/api/v1/channels/%1/messages%2").arg(channel, query),
                             {}, demo.accessToken)
                    .data.toArray();
            if (list.isEmpty())
                break;
            QStringList older;
            for (const auto &m : list)
                older << m.toObject().value("content").toString();
            contents = older + contents;
            // The oldest message of this page becomes `before` for the next request.
            before = list.first().toObject().value("id").toString();
        }
        return contents;
    };
    const QString history = historyId();
    ASSERT_FALSE(history.isEmpty());
    const QStringList contents = readBack(history);
    // All 3,000 messages arrive in order, with the channel's first message at the front.
    ASSERT_EQ(contents.size(), 3000);
    EXPECT_TRUE(contents.first().contains("its first message"));

    // A second start with --demo adds nothing.
    ASSERT_TRUE(server.restart());
    // After the restart there is still one workspace and the same #history with the same 3,000
    // messages.
    EXPECT_EQ(server.request("GET", "/api/v1/servers", {}, demo.accessToken).data.toArray().size(),
              1);
    EXPECT_EQ(historyId(), history);
    EXPECT_EQ(readBack(history).size(), 3000);

    // A demo folder without #history (made before it existed) gets it on the
    // next start; everything else stays as it was.
    ASSERT_EQ(server
                  .request("DELETE",
                           QStringLiteral("/api/v1/servers/%1/channels/%2").arg(sid, history), {},
                           demo.accessToken)
                  .status,
              204);
    // The channel is gone after the delete, so the next start must add it again.
    ASSERT_TRUE(historyId().isEmpty());
    ASSERT_TRUE(server.restart());
    const QString added = historyId();
    ASSERT_FALSE(added.isEmpty());
    // The re-created channel holds the same contents in the same order, and no second workspace
    // appears.
    EXPECT_EQ(readBack(added), contents);
    EXPECT_EQ(server.request("GET", "/api/v1/servers", {}, demo.accessToken).data.toArray().size(),
              1);
}

// Maya can sign in only when --demo-second-password is given. This holds whether the demo data is
// already in the folder or seeded fresh.
TEST(DemoData, SecondAccountSignsInOnlyWithAPasswordGiven)
{
    const QString second = QStringLiteral("second-demo-pass");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // Scoped so that this server is destroyed before a second one starts on the same folder.
        LocalServer plain({.demo = true, .extraArgs = {}, .dataDir = folder.path()});
        ASSERT_TRUE(plain.start()) << plain.errorString().toStdString();
        // Without the option, maya has no usable password.
        EXPECT_FALSE(plain.login("maya@corvalen.local", second).ok());
    }
    // Demo data made before: the account takes the password given now.
    LocalServer later({.demo = true,
                       .extraArgs = {QStringLiteral("--demo-second-password"), second},
                       .dataDir = folder.path()});
    ASSERT_TRUE(later.start()) << later.errorString().toStdString();
    EXPECT_TRUE(later.login("maya@corvalen.local", second).ok());
    // Giving maya a password leaves the main demo account's sign-in unchanged.
    EXPECT_TRUE(later.login("demo@corvalen.local", "corvalen-demo").ok());
    // Fresh demo data: seeded with it.
    LocalServer fresh({.demo = true,
                       .extraArgs = {QStringLiteral("--demo-second-password"), second},
                       .dataDir = {}});
    ASSERT_TRUE(fresh.start()) << fresh.errorString().toStdString();
    EXPECT_TRUE(fresh.login("maya@corvalen.local", second).ok());
    // The password is given only to maya, not to tomas.
    EXPECT_FALSE(fresh.login("tomas@corvalen.local", second).ok());
}

} // namespace
