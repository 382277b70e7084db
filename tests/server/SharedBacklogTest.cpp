// What slow readers together can make the server hold: unsent bytes of all
// realtime sockets share one cap, and the slowest readers go first.
#include "ServerFixture.h"
#include "StalledReader.h"
#include "WsTestClient.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 kSharedCap = 8 * 1024 * 1024;

// The per-socket cap is set far above the shared one, so that only the
// shared cap can drop anyone here.
class SharedBacklog : public ServerFixture {
protected:
    SharedBacklog()
        : ServerFixture({.demo = false,
                         .extraArgs = {QStringLiteral("--max-socket-backlog-bytes"),
                                       QString::number(256 * 1024 * 1024),
                                       QStringLiteral("--max-total-backlog-bytes"),
                                       QString::number(kSharedCap)},
                         .dataDir = {}})
    {
    }

    std::vector<std::unique_ptr<StalledReader>> openStalled(int count)
    {
        std::vector<std::unique_ptr<StalledReader>> readers;
        for (int i = 0; i < count; ++i) {
            readers.push_back(std::make_unique<StalledReader>());
            EXPECT_TRUE(readers.back()->open(server.port(), bob.accessToken));
        }
        return readers;
    }

    // Posts messages of 30,000 characters, each seen by both live readers.
    void post(int count, WsTestClient &sender, WsTestClient &reader)
    {
        const QString filler(30000, QLatin1Char('x'));
        for (int i = 0; i < count; ++i) {
            sender.send("message.send", QJsonObject{{"channel_id", generalId},
                                                    {"content", "<p>" + filler + "</p>"}});
            ASSERT_TRUE(sender.waitFor("message.new", {}, 15000)) << i;
            ASSERT_TRUE(reader.waitFor("message.new", {}, 15000)) << i;
        }
    }
};

TEST_F(SharedBacklog, OverTheSharedCapTheSlowestReadersAreDroppedFirst)
{
    WsTestClient sender, reader;
    ASSERT_TRUE(sender.open(server.baseUrl(), alice.accessToken));
    ASSERT_TRUE(reader.open(server.baseUrl(), bob.accessToken));
    // Four readers stop early: 40 messages (1.2 MB each, 4.8 MB together,
    // less what the kernel holds) stay under the cap.
    auto early = openStalled(4);
    post(40, sender, reader);
    // Four more stop later. Every further message adds to all eight, and the
    // early ones always hold 1.2 MB more than the late ones: whenever the
    // total passes the cap, an early reader is the one to go, until none is
    // left (one early with four late would hold about 10 MB). The late ones
    // alone (7.2 MB at most) fit.
    auto late = openStalled(4);
    post(60, sender, reader);
    QTest::qWait(300);

    for (auto &stalled : late) {
        qint64 received = 0;
        EXPECT_FALSE(stalled->closedByServer(&received)) << "a later, faster reader was dropped";
    }
    for (auto &stalled : early) {
        qint64 received = 0;
        EXPECT_TRUE(stalled->drainUntilClosed(&received)) << "the slowest reader was kept";
        EXPECT_LT(received, 100 * 30000);
    }
    // The readers that read lost nothing and stay connected.
    EXPECT_TRUE(sender.isConnected());
    EXPECT_TRUE(reader.isConnected());
    EXPECT_EQ(sender.pending("error"), 0);
}

} // namespace
