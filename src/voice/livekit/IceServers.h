#pragma once

#include "voice/livekit/livekit_signal.pb.h"

#include <QString>
#include <QStringList>

// The STUN and TURN servers a join (or reconnect) response hands out, in the
// form webrtcbin takes them: one "stun://host:port" for its stun-server
// property, and "turn://user:credential@host:port?transport=udp" or
// "turns://…?transport=tcp" for its add-turn-server signal, with user and
// credential percent-encoded (TURN credentials are often base64, with '/',
// '+' and '=' in them).
struct IceServerConfig {
    QString stunServer;
    QStringList turnServers;
    // Only relayed candidates: the server's force-relay setting.
    bool relayOnly = false;

    bool operator==(const IceServerConfig &) const = default;
};

IceServerConfig
iceServerConfig(const google::protobuf::RepeatedPtrField<livekit::ICEServer> &servers,
                bool forceRelay);
