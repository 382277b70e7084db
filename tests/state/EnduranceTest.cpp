// Bounded versions of the endurance drives; bench/state/endurance_*.cpp run
// them at full length and print the figures.
#include "Endurance.h"

#include <gtest/gtest.h>

TEST(Endurance, ServerRestartsEndWithTheStateEqualToTheServers)
{
    const auto figures = Endurance::runRestarts({.restarts = 3});
    EXPECT_TRUE(figures.failure.isEmpty()) << figures.failure.toStdString();
    EXPECT_EQ(figures.reconnects, 3);
}

TEST(Endurance, SteadyLoadWhileSwitchingChannelsLosesNoEvent)
{
    Endurance::LongRunOptions options;
    options.seconds = 12;
    options.warmUpSeconds = 4;
    options.switchEverySeconds = 2;
    const auto figures = Endurance::runLongRun(options);
    EXPECT_TRUE(figures.failure.isEmpty()) << figures.failure.toStdString();
    EXPECT_GE(figures.sent, 100 * 10);
    EXPECT_GE(figures.switches, 4);
}
