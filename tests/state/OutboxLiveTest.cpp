#include "LocalCopyFixture.h"
#include "state/Outbox.h"
#include "store/LocalStore.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// Alice with a local copy: what she writes while the server is down is sent
// when it is back, after the program was closed and started again too.
class OutboxLive : public LocalCopyFixture {
protected:
    // Bootstrapped with general open and the socket connected.
    void start(Client &client)
    {
        client.state = stateWithCopy(client);
        QCoro::waitFor(client->bootstrap());
        ASSERT_TRUE(eventually([&] { return client->ws().isConnected(); }));
        ASSERT_TRUE(client->currentChannel());
        ASSERT_EQ(client->currentChannel()->name, QStringLiteral("general"));
    }

    void goOffline(Client &client)
    {
        server.stop();
        ASSERT_TRUE(eventually([&] { return !client->ws().isConnected(); }));
    }

    // How many times the server holds each content, as alice reads it.
    QHash<QString, int> stored(const QString &path)
    {
        QHash<QString, int> out;
        const auto reply =
            server.request(QStringLiteral("GET"), path, {}, aliceAccount.accessToken);
        for (const QJsonValue &m : reply.data.toArray())
            ++out[m.toObject().value(QStringLiteral("content")).toString()];
        return out;
    }

    static QStringList pendingIds(const QList<Message> &messages)
    {
        QStringList out;
        for (const Message &m : messages)
            if (m.id.startsWith(QLatin1String("pending-")))
                out.append(m.id);
        return out;
    }

    static QStringList contents(const QList<Message> &messages)
    {
        QStringList out;
        for (const Message &m : messages)
            out.append(m.content);
        return out;
    }

    QList<OutboxEntry> outboxOnDisk(const Client &client)
    {
        auto store = LocalStore::open(
            LocalStore::pathFor(folder.path(), client.auth.session()->serverURL, client.userId));
        return store ? store.value()->outbox() : QList<OutboxEntry>{};
    }
};

TEST_F(OutboxLive, WhatWasWrittenOfflineIsDeliveredOnceAfterARestart)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    start(*alice);
    const QString general = (*alice)->currentChannel()->id;
    QCoro::waitFor((*alice)->openDm(bobAccount.userId));
    ASSERT_TRUE((*alice)->activeConversation());
    const QString conversation = (*alice)->activeConversation()->id;

    goOffline(*alice);
    (*alice)->sendMessage(QStringLiteral("<p>one</p>"), QStringLiteral("one"), std::nullopt);
    (*alice)->sendMessage(QStringLiteral("<p>two</p>"), QStringLiteral("two"), std::nullopt);
    QCoro::waitFor(
        (*alice)->sendDm(QStringLiteral("<p>psst</p>"), QStringLiteral("psst"), std::nullopt));
    const QStringList written = pendingIds((*alice)->messages());
    ASSERT_EQ(written.size(), 2);
    alice->state.reset(); // quit while off line
    ASSERT_EQ(outboxOnDisk(*alice).size(), 3);

    ASSERT_TRUE(server.restart());
    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    auto started = s.bootstrap();
    // The start shows them at once, still owed.
    EXPECT_EQ(pendingIds(s.messages()), written);
    EXPECT_TRUE(s.isQueued(written.first()) || s.ws().isConnected())
        << "unsent " << s.isUnsent(written.first());
    QCoro::waitFor(started);
    ASSERT_TRUE(eventually([&] { return pendingIds(s.messages()).isEmpty(); }, 30000));
    EXPECT_EQ(contents(s.messages()), (QStringList{"<p>one</p>", "<p>two</p>"}));
    const auto inGeneral = stored(QStringLiteral("/api/v1/channels/%1/messages").arg(general));
    EXPECT_EQ(inGeneral.value(QStringLiteral("<p>one</p>")), 1);
    EXPECT_EQ(inGeneral.value(QStringLiteral("<p>two</p>")), 1);
    ASSERT_TRUE(eventually([&] {
        return stored(QStringLiteral("/api/v1/dm/%1/messages").arg(conversation))
                   .value(QStringLiteral("<p>psst</p>")) == 1;
    }));
    alice->state.reset();
    EXPECT_TRUE(outboxOnDisk(*alice).isEmpty()) << "confirmed messages leave the outbox";
}

// The first try reached the server, but its echo was lost with the
// connection: the resend under the same nonce is not stored a second time,
// and the pending row becomes the one stored message.
TEST_F(OutboxLive, AResendTheServerAlreadyStoredIsNotStoredAgain)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    start(*alice);
    const QString general = (*alice)->currentChannel()->id;
    goOffline(*alice);
    (*alice)->sendMessage(QStringLiteral("<p>once</p>"), QStringLiteral("once"), std::nullopt);
    const QString echo = pendingIds((*alice)->messages()).value(0);
    ASSERT_FALSE(echo.isEmpty());
    alice->state.reset();

    ASSERT_TRUE(server.restart());
    // What the first try delivered: the same message under the same nonce.
    auto firstTry = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(firstTry);
    (*firstTry)->ws().send(QStringLiteral("message.send"),
                           QJsonObject{{"channel_id", general},
                                       {"content", "<p>once</p>"},
                                       {"nonce", Outbox::nonceOf(echo)}});
    const QString path = QStringLiteral("/api/v1/channels/%1/messages").arg(general);
    ASSERT_TRUE(eventually([&] { return stored(path).value(QStringLiteral("<p>once</p>")) == 1; }));

    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    auto started = s.bootstrap();
    EXPECT_EQ(pendingIds(s.messages()), QStringList{echo});
    QCoro::waitFor(started);
    ASSERT_TRUE(eventually([&] { return pendingIds(s.messages()).isEmpty(); }, 30000));
    EXPECT_EQ(contents(s.messages()), QStringList{"<p>once</p>"});
    EXPECT_EQ(stored(path).value(QStringLiteral("<p>once</p>")), 1);
}

} // namespace
