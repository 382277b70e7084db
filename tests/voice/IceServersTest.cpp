#include "voice/livekit/IceServers.h"

#include <gtest/gtest.h>

namespace {

livekit::ICEServer server(std::initializer_list<const char *> urls, const char *user = "",
                          const char *credential = "")
{
    livekit::ICEServer out;
    for (const char *url : urls)
        out.add_urls(url);
    out.set_username(user);
    out.set_credential(credential);
    return out;
}

IceServerConfig configOf(std::initializer_list<livekit::ICEServer> servers, bool forceRelay = false)
{
    google::protobuf::RepeatedPtrField<livekit::ICEServer> field;
    for (const auto &s : servers)
        *field.Add() = s;
    return iceServerConfig(field, forceRelay);
}

TEST(IceServers, JoinResponseServersBecomeWebrtcbinUris)
{
    // As a LiveKit server hands them out: its own STUN and TURN (UDP, and TLS
    // on 443), each participant with credentials of its own.
    const IceServerConfig config = configOf(
        {server({"stun:media.example:3478", "stun:backup.example:19302"}),
         server({"turn:media.example:3478?transport=udp", "turns:media.example:443?transport=tcp"},
                "1733910000:PA_x", "aB+/c=d:e@f")});
    EXPECT_EQ(config.stunServer, QStringLiteral("stun://media.example:3478"));
    // Reserved characters of user and credential are percent-encoded.
    EXPECT_EQ(config.turnServers,
              (QStringList{QStringLiteral("turn://1733910000%3APA_x:aB%2B%2Fc%3Dd%3Ae%40f@"
                                          "media.example:3478?transport=udp"),
                           QStringLiteral("turns://1733910000%3APA_x:aB%2B%2Fc%3Dd%3Ae%40f@"
                                          "media.example:443?transport=tcp")}));
    EXPECT_FALSE(config.relayOnly);
}

TEST(IceServers, DefaultsUnusableEntriesAndForceRelay)
{
    struct Case {
        const char *url;
        const char *user;
        QStringList expected;
    };
    for (const Case &c : {
             // plain TURN runs on UDP, TURN over TLS on TCP unless the URI says otherwise
             Case{"turn:relay.example",
                  "u",
                  {QStringLiteral("turn://u:p@relay.example?transport=udp")}},
             Case{"turns:relay.example:5349",
                  "u",
                  {QStringLiteral("turns://u:p@relay.example:5349?transport=tcp")}},
             Case{"TURN:relay.example:3478?transport=TCP",
                  "u",
                  {QStringLiteral("turn://u:p@relay.example:3478?transport=tcp")}},
             // without credentials, with another transport or scheme: left out
             Case{"turn:relay.example:3478", "", {}},
             Case{"turn:relay.example:3478?transport=sctp", "u", {}},
             Case{"http://relay.example/", "u", {}},
             Case{"turn:evil@relay.example", "u", {}},
             Case{"nonsense", "u", {}},
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(configOf({server({c.url}, c.user, "p")}).turnServers, c.expected);
    }
    EXPECT_TRUE(configOf({}, true).relayOnly);
    EXPECT_TRUE(configOf({}).stunServer.isEmpty());
}

} // namespace
