#pragma once

#include "core/AuthStore.h"
#include "core/WSClient.h"
#include "state/AppState.h"
#include "state/RecordingNotifier.h"
#include "support/LocalServer.h"

#include <QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

// Two signed-in users, alice (owner of "Acme") and bob (a member), each with
// their own AppState, against the local server on a free loopback port.
class LiveFixture : public ::testing::Test {
protected:
    struct Client {
        AuthStore auth;
        RecordingNotifier notifier;
        std::unique_ptr<AppState> state;
        QString userId;

        AppState &operator*() { return *state; }
        AppState *operator->() { return state.get(); }
    };

    void SetUp() override
    {
        // Sessions stay in the settings fallback: no keychain job outlives a test.
        qputenv("CORVALEN_NO_KEYCHAIN", "1");
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        aliceAccount = server.registerUser(QStringLiteral("alice"),
                                           QStringLiteral("alice@example.com"), kPassword);
        bobAccount = server.registerUser(QStringLiteral("bob"), QStringLiteral("bob@example.com"),
                                         kPassword);
        ASSERT_TRUE(aliceAccount.ok() && bobAccount.ok());
        workspace = server.createWorkspace(aliceAccount.accessToken, QStringLiteral("Acme"));
        ASSERT_FALSE(workspace.isEmpty());
        ASSERT_TRUE(
            server.joinWorkspace(workspace, aliceAccount.accessToken, bobAccount.accessToken));
    }

    // Without a clock, the state runs on the system clock.
    std::unique_ptr<Client> signIn(const QString &email, Clock *clock = nullptr)
    {
        auto client = std::make_unique<Client>();
        QCoro::waitFor(client->auth.login(server.baseUrl().toString(), email, kPassword));
        if (!client->auth.session())
            return nullptr;
        client->userId = client->auth.session()->userId;
        AppStateServices services;
        services.notifier = &client->notifier;
        services.clock = clock;
        client->state = std::make_unique<AppState>(client->auth, services);
        return client;
    }

    // Signed in, bootstrapped, and with a socket that the server has taken
    // in (the user's own presence shows "online").
    std::unique_ptr<Client> ready(const QString &email, Clock *clock = nullptr)
    {
        auto client = signIn(email, clock);
        if (!client)
            return nullptr;
        QCoro::waitFor(client->state->bootstrap());
        // The presence event may come before the detail it would update: the
        // detail is fetched again until it shows the user online.
        int polls = 0;
        const bool online = QTest::qWaitFor(
            [&] {
                if (memberStatus(*client->state, client->userId) == QLatin1String("online"))
                    return true;
                if (++polls % 10 == 0 && client->state->currentSummary())
                    client->state->selectServer(*client->state->currentSummary());
                return false;
            },
            5000);
        return online ? std::move(client) : nullptr;
    }

    static QString memberStatus(const AppState &state, const QString &userId)
    {
        if (!state.currentServer())
            return QString();
        for (const Member &m : state.currentServer()->members)
            if (m.userId == userId)
                return m.status;
        return QString();
    }

    static bool eventually(const std::function<bool()> &condition, int ms = 5000)
    {
        return QTest::qWaitFor(condition, ms);
    }

    static std::optional<Channel> channelNamed(const AppState &state, const QString &name)
    {
        for (const Channel &c : state.channels())
            if (c.name == name)
                return c;
        return std::nullopt;
    }

    // Creates a channel as alice through the REST interface directly.
    QString createChannel(const QString &name, const QString &type = QStringLiteral("text"))
    {
        const auto reply = server.request(
            QStringLiteral("POST"), QStringLiteral("/api/v1/servers/%1/channels").arg(workspace),
            QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("type"), type}},
            aliceAccount.accessToken);
        return reply.data.toObject().value(QStringLiteral("id")).toString();
    }

    const QString kPassword = QStringLiteral("password1");
    LocalServer server;
    LocalServer::Account aliceAccount;
    LocalServer::Account bobAccount;
    QString workspace;
};
