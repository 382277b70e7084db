#pragma once

// What the media tests share: test media, lookups into a room's state, and a
// fixture that starts the test media server.
#include "MediaServerProcess.h"

#include "voice/livekit/LiveKitRoom.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace mediatest {

inline constexpr int kMediaWaitMs = 30000;

inline MediaIO testIO(double toneHz)
{
    MediaIO io;
    io.testMedia = true;
    io.testToneHz = toneHz;
    io.mediaConnectTimeoutMs = 8000;
    return io;
}

inline std::optional<RoomParticipant> remoteNamed(const LiveKitRoom &room, const QString &identity)
{
    for (const RoomParticipant &p : room.remoteParticipants()) {
        if (p.identity == identity)
            return p;
    }
    return std::nullopt;
}

inline std::optional<TrackPublication> publicationOf(const LiveKitRoom &room,
                                                     const QString &identity, TrackSource source)
{
    const auto p = remoteNamed(room, identity);
    if (!p)
        return std::nullopt;
    for (const auto &list : {p->audioPublications, p->videoPublications}) {
        for (const TrackPublication &pub : list) {
            if (pub.source == source)
                return pub;
        }
    }
    return std::nullopt;
}

// The newest frame of a remote video track, which this shows as a viewer as
// large as any video would (frames come as sent): nothing of a track nobody
// shows is received.
inline QImage shownFrame(const std::shared_ptr<VideoTrack> &track)
{
    static QObject *const viewer = new QObject; // as long as the tests run
    if (!track)
        return {};
    track->setShownSize(viewer, QSize(4096, 4096));
    return track->currentFrame();
}

// The level at which `listener` hears `speaker`'s microphone, if it plays.
inline std::optional<double> heardLevel(const LiveKitRoom &listener, const QString &speaker)
{
    const auto pub = publicationOf(listener, speaker, TrackSource::Microphone);
    if (!pub || !pub->audioTrack)
        return std::nullopt;
    return listener.receivedLevelDb(pub->sid);
}

class MediaRoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = MediaServerProcess::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    void startServer(const QStringList &args = {})
    {
        ASSERT_TRUE(server.start(args)) << "the media server did not start";
    }

    MediaResult<void> join(LiveKitRoom &room, const QString &identity,
                           const QString &roomName = QStringLiteral("standup"))
    {
        return QCoro::waitFor(
            room.connectToRoom(server.url(), MediaServerProcess::token(identity, roomName)));
    }

    void joinWithMicrophone(LiveKitRoom &room, const QString &identity)
    {
        const auto joined = join(room, identity);
        ASSERT_TRUE(joined.ok()) << joined.error().message.toStdString();
        const auto mic = QCoro::waitFor(room.setMicrophoneEnabled(true));
        ASSERT_TRUE(mic.ok()) << mic.error().message.toStdString();
    }

    MediaServerProcess server;
};

} // namespace mediatest
