#include "voice/livekit/ReconnectPolicy.h"

#include <gtest/gtest.h>

TEST(ReconnectPolicy, TriesAtOnceThenWaitsLongerThenGivesUp)
{
    ASSERT_EQ(ReconnectPolicy::delayBeforeMs(0), 0);
    int total = 0;
    int attempt = 1;
    for (; ReconnectPolicy::delayBeforeMs(attempt); ++attempt) {
        EXPECT_GT(*ReconnectPolicy::delayBeforeMs(attempt),
                  *ReconnectPolicy::delayBeforeMs(attempt - 1));
        total += *ReconnectPolicy::delayBeforeMs(attempt);
    }
    // Long enough to outlast a short network loss, short enough that a call
    // to a server that is gone ends within half a minute.
    EXPECT_GE(total, 10000);
    EXPECT_LE(total, 20000);
    EXPECT_FALSE(ReconnectPolicy::delayBeforeMs(attempt + 1));
    EXPECT_FALSE(ReconnectPolicy::delayBeforeMs(-1));
}
