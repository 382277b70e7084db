/*
 * Gives sheet tests an AppState whose API client talks to a FakeHttpServer, seeded straight from
 * kDetail, plus helpers to script and wait for a group load, find a member, read the latest
 * request body sent to a route, and poll for a condition. SetUp points the client at the fake
 * server before anything is routed, answers every unrouted request with 200 and an empty JSON
 * array, and routes the workspace detail; tests then add their own routes. The state is seeded by
 * decoding kDetail locally, so no test has to wait for a request before its sheet has data.
 */
#pragma once

#include "FakeHttpServer.h"
#include "core/APIClient.h"
#include "state/StateFixture.h"

#include <QAbstractButton>
#include <QDialog>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// A state with a selected workspace "s1" (channels general and random;
// members me, bob and "Ann" whose display name is empty) whose requests go to
// a scripted HTTP server, for sheets whose exact requests matter.
class SheetFixture : public ::testing::Test {
protected:
    // Beyond what the class comment lists, it also holds a voice channel "lounge" and a category
    // "k1", and names "me" as the owner.
    static constexpr const char *kDetail = R"({"server":{"id":"s1","name":"W","owner_id":"me"},
        "channels":[
          {"id":"c1","server_id":"s1","name":"general","type":"text","position":0,"position_in_category":0},
          {"id":"c2","server_id":"s1","name":"random","type":"text","position":1,"position_in_category":1},
          {"id":"v1","server_id":"s1","name":"lounge","type":"voice","position":2,"position_in_category":2}],
        "categories":[{"id":"k1","server_id":"s1","name":"Text Channels","position":0}],
        "members":[
          {"user_id":"me","username":"meuser","display_name":"Me Myself","role":"owner","status":"online"},
          {"user_id":"bob","username":"bob","display_name":"Bob Stone","role":"member","status":"away"},
          {"user_id":"ann","username":"ann","display_name":"","role":"admin","status":"offline"}]})";

    void SetUp() override
    {
        f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        // Anything not scripted by the test answers an empty list.
        http.setFallback([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "[]"); });
        http.route("GET", QStringLiteral("/api/v1/servers/s1"),
                   FakeHttpResponse::json(200, kDetail));
        // value() assumes kDetail parses; all three channels are passed as contents, with the
        // first, c1, as the current channel.
        ServerDetail detail = decodeJson<ServerDetail>(QByteArray(kDetail)).value();
        const QList<Channel> channels = detail.channels;
        f.state->setServerForTesting(detail.server, detail);
        f.state->setContentsForTesting(channels, channels.first(), {});
    }

    void loadGroups(const QByteArray &json)
    {
        http.route("GET", QStringLiteral("/api/v1/servers/s1/groups"),
                   FakeHttpResponse::json(200, json));
        // waitFor blocks until the coroutine ends, so the state holds the groups when this
        // returns.
        QCoro::waitFor(f.state->loadGroups());
    }

    // An id that is not in the current server's members yields a default-constructed Member.
    static Member member(const AppState &state, const QString &userId)
    {
        for (const Member &m : state.currentServer()->members)
            if (m.userId == userId)
                return m;
        return {};
    }

    // Requests are scanned newest first, so the latest match wins; no match, or a body that is not
    // a JSON object, gives an empty object.
    QJsonObject lastBody(const QByteArray &method, const QString &path) const
    {
        for (qsizetype i = http.requests().size() - 1; i >= 0; --i) {
            const FakeHttpRequest &r = http.requests().at(i);
            if (r.method == method && r.path() == path)
                return QJsonDocument::fromJson(r.body).object();
        }
        return {};
    }

    static bool eventually(const std::function<bool()> &condition, int ms = 5000)
    {
        // qWaitFor keeps processing events while it polls, and returns false once ms milliseconds
        // pass without the condition holding.
        return QTest::qWaitFor(condition, ms);
    }

    // Members are destroyed in reverse order, so the server outlives the state and its client
    // during teardown.
    FakeHttpServer http;
    StateFixture f;
};
