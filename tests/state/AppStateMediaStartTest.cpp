// The media library stays unloaded until the user joins a call: signing in
// with the program's own engine must not start GStreamer (loading its plugin
// registry costs time at every start, and what it loads depends on the
// machine).
#include "LiveFixture.h"

#include <gst/gst.h>

TEST_F(LiveFixture, SigningInLeavesGStreamerUnstarted)
{
    if (gst_is_initialized())
        GTEST_SKIP() << "an earlier test in this process started GStreamer";
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    EXPECT_FALSE(gst_is_initialized());
}
