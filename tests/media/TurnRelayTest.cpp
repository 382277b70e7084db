// Calls through a real TURN server (coturn) when the network keeps the
// client from the media server: the STUN and TURN servers come from the join
// response, with credentials of this participant, as a LiveKit server hands
// them out.
#include "MediaRoomFixture.h"
#include "TurnServerProcess.h"

namespace {

using namespace mediatest;

class TurnRelayTest : public MediaRoomTest {
protected:
    void SetUp() override
    {
        MediaRoomTest::SetUp();
        if (IsSkipped())
            return;
        if (const QString why = TurnServerProcess::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(turn.start()) << "coturn did not start";
    }

    void startRelayingServer(const QString &urls, bool forceRelay = false)
    {
        QString modes = QStringLiteral("turn=%1,turn-secret=%2,ice-bind=%3")
                            .arg(urls, QLatin1String(TurnServerProcess::kSecret),
                                 QLatin1String(TurnServerProcess::kMediaServerAddress));
        if (forceRelay)
            modes += QStringLiteral(",force-relay");
        startServer({QStringLiteral("--mode"), modes, QStringLiteral("--ice-address"),
                     QLatin1String(TurnServerProcess::kMediaServerAddress)});
    }

    // Two people join; each must hear the other.
    void expectACall()
    {
        MediaIO io = testIO(440);
        io.turnTlsAuthoritiesFile = turn.certificateFile();
        LiveKitRoom alice(io);
        io.testToneHz = 880;
        LiveKitRoom bob(io);
        joinWithMicrophone(alice, QStringLiteral("alice"));
        joinWithMicrophone(bob, QStringLiteral("bob"));
        for (auto [listener, speaker] :
             {std::pair{&alice, QStringLiteral("bob")}, std::pair{&bob, QStringLiteral("alice")}}) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return heardLevel(*listener, speaker).value_or(-200) > -30; }, kMediaWaitMs))
                << speaker.toStdString() << " is not heard";
        }
        EXPECT_TRUE(alice.isConnected());
        EXPECT_TRUE(bob.isConnected());
        EXPECT_TRUE(turn.relayedToMediaServer());
    }

    TurnServerProcess turn;
};

TEST_F(TurnRelayTest, WithoutDirectUdpToTheMediaServerTheCallGoesThroughTurnOverUdp)
{
    ASSERT_TRUE(turn.blockUdp(false));
    startRelayingServer(turn.turnUrls());
    expectACall();
}

TEST_F(TurnRelayTest, WithUdpBlockedEntirelyTheCallGoesThroughTurnOverTls)
{
    ASSERT_TRUE(turn.blockUdp(true));
    startRelayingServer(turn.turnUrls());
    expectACall();
}

TEST_F(TurnRelayTest, ForceRelayUsesTurnEvenWhereTheDirectPathWorks)
{
    startRelayingServer(turn.turnUrls(), true);
    expectACall();
}

} // namespace
