/*
 * Starts a LocalServer before each test and builds a shared starting state: three registered
 * accounts, a workspace created by alice that bob joins, and the id of that workspace's first
 * listed channel. SetUp must finish before a test body uses these fields; any failed ASSERT there
 * ends SetUp, and gtest then does not run the test body. The get and call helpers forward to
 * LocalServer::request with the chosen account's access token, so a test only picks a method, a
 * path and an actor.
 */
#pragma once

#include "support/LocalServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// A running server with a workspace owned by alice, which bob joined by
// invite; carol has an account but belongs to no workspace.
class ServerFixture : public ::testing::Test {
protected:
    // Uses LocalServer's default options; derived fixtures pass their own through the explicit
    // constructor.
    ServerFixture() = default;
    // A server started with these options instead (extra limits, say).
    explicit ServerFixture(LocalServer::Options options) : server(std::move(options)) {}

    void SetUp() override
    {
        // Every later step needs a running server; on failure the server's own error text is
        // printed with the assertion.
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        alice = server.registerUser(QStringLiteral("alice"), QStringLiteral("alice@example.com"),
                                    QStringLiteral("password-a"));
        bob = server.registerUser(QStringLiteral("bob"), QStringLiteral("bob@example.com"),
                                  QStringLiteral("password-b"));
        carol = server.registerUser(QStringLiteral("carol"), QStringLiteral("carol@example.com"),
                                    QStringLiteral("password-c"));
        // One check for all three accounts, made after all three registrations have been tried.
        ASSERT_TRUE(alice.ok() && bob.ok() && carol.ok());
        // An empty id means the workspace was not created, and the join and lookup below depend on
        // it.
        serverId = server.createWorkspace(alice.accessToken, QStringLiteral("Team"));
        ASSERT_FALSE(serverId.isEmpty());
        ASSERT_TRUE(server.joinWorkspace(serverId, alice.accessToken, bob.accessToken));
        // generalId is the id of the first entry in the workspace's channels array, read as alice;
        // a missing key or a value of another type makes the chain yield an empty string, which
        // the next assert rejects.
        const auto detail = get(QStringLiteral("/api/v1/servers/%1").arg(serverId), alice);
        generalId = detail.data.toObject()
                        .value(QStringLiteral("channels"))
                        .toArray()
                        .first()
                        .toObject()
                        .value(QStringLiteral("id"))
                        .toString();
        ASSERT_FALSE(generalId.isEmpty());
    }

    LocalServer::Reply get(const QString &path, const LocalServer::Account &who) const
    {
        return server.request(QStringLiteral("GET"), path, {}, who.accessToken);
    }
    LocalServer::Reply call(const QString &method, const QString &path, const QJsonValue &body,
                            const LocalServer::Account &who) const
    {
        return server.request(method, path, body, who.accessToken);
    }

    // Each test gets a fresh server and fresh accounts, since gtest builds a new fixture object
    // per test.
    LocalServer server;
    LocalServer::Account alice, bob, carol;
    QString serverId;
    QString generalId;
};
