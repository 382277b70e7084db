// Answers that arrive after the user has moved on, against a scripted HTTP
// server that can hold an answer back and release it later.
#include "FakeHttpServer.h"
#include "StateFixture.h"
#include "core/APIClient.h"

#include <QCoroTask>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Builds the JSON body of a workspace detail answer that holds exactly one text channel. Both
// placeholders come from the arguments, so detailJson("s1", "c1") describes server s1, also named
// s1, whose single channel c1 points back to s1.
QByteArray detailJson(const char *server, const char *channel)
{
    return QStringLiteral(R"({"server":{"id":"%1","name":"%1","owner_id":"me"},"channels":[
        {"id":"%2","server_id":"%1","name":"general","type":"text","position":0,
         "position_in_category":0}],"categories":[],"members":[]})")
        .arg(QLatin1String(server), QLatin1String(channel))
        .toUtf8();
}

// Builds a summary whose id and name are both the given id, with "me" in the fourth field to match
// the owner_id of detailJson; the other two fields are left empty.
Server summary(const char *id)
{
    return Server{QString::fromLatin1(id), QString::fromLatin1(id), std::nullopt,
                  QStringLiteral("me"), std::nullopt};
}

TEST(LateAnswer, DetailOfAWorkspaceLeftMeanwhileIsDropped)
{
    StateFixture f;
    FakeHttpServer http;
    f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
    // routeOnce holds only the first request for s2 until release() is called, so the s2 selection
    // stays pending while s1 is selected and finishes loading.
    http.routeOnce("GET", QStringLiteral("/api/v1/servers/s2"), FakeHttpResponse::held());
    http.route("GET", QStringLiteral("/api/v1/servers/s1"),
               FakeHttpResponse::json(200, detailJson("s1", "c1")));
    http.route("GET", QStringLiteral("/api/v1/dm"), FakeHttpResponse::json(200, "[]"));
    http.route("GET", QStringLiteral("/api/v1/channels/c1/messages"),
               FakeHttpResponse::json(200, "[]"));
    http.route("GET", QStringLiteral("/api/v1/servers/s1/groups"),
               FakeHttpResponse::json(200, "[]"));

    // To s2, whose answer is held, then back to s1, which loads completely.
    auto toOther = f.state->selectServer(summary("s2"));
    // Waits until the held request has actually reached the server. Otherwise the s1 selection
    // could start before s2's request was sent, and the race this test is about would not happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return http.heldCount() == 1; }, 5000));
    QCoro::waitFor(f.state->selectServer(summary("s1")));
    ASSERT_TRUE(f.state->currentServer() && f.state->currentServer()->server);
    ASSERT_EQ(f.state->currentServer()->server->id, QStringLiteral("s1"));

    // Now s2's answer arrives.
    http.release(FakeHttpResponse::json(200, detailJson("s2", "c2")));
    // Only after the release can the s2 coroutine finish. The checks below require it to leave
    // s1's summary, detail, channel list and open channel untouched, to report no error, and never
    // to fetch c2's messages.
    QCoro::waitFor(std::move(toOther));
    EXPECT_EQ(f.state->currentSummary()->id, QStringLiteral("s1"));
    EXPECT_EQ(f.state->currentServer()->server->id, QStringLiteral("s1"));
    ASSERT_EQ(f.state->channels().size(), 1);
    EXPECT_EQ(f.state->channels().first().id, QStringLiteral("c1"));
    ASSERT_TRUE(f.state->currentChannel());
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c1"));
    EXPECT_FALSE(f.state->lastError().has_value());
    EXPECT_EQ(http.count("GET", QStringLiteral("/api/v1/channels/c2/messages")), 0);
}

} // namespace
