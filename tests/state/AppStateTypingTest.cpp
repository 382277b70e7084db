/*
 * Tests how AppState tracks who is typing in the open channel or conversation. Each event passed
 * to handle() adds a name or renews it. The name expires on the fixture's clock four seconds after
 * its last event. typingLabel builds its text from the first three names. The fixture makes c1 the
 * only and current channel before each test, and advancing f.clock makes names expire without any
 * real waiting.
 */
#include "StateFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class Typing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same channel is given as the only channel and as the current one, so "c1" is where
        // typing counts until a test switches away.
        f.state->setContentsForTesting({StateFixture::channel("c1", "general")},
                                       StateFixture::channel("c1", "general"), {});
    }

    // Sends the user id and the username with the same value, so the label text equals the id
    // passed in. The channel defaults to the current one.
    void typing(const char *user, const char *channel = "c1")
    {
        f.state->handle(QStringLiteral("typing"),
                        QJsonObject{{QStringLiteral("channel_id"), QString::fromUtf8(channel)},
                                    {QStringLiteral("user_id"), QString::fromUtf8(user)},
                                    {QStringLiteral("username"), QString::fromUtf8(user)}});
    }

    StateFixture f;
};

TEST_F(Typing, NameExpiresFourSecondsAfterItsLastEvent)
{
    typing("bob");
    EXPECT_EQ(f.state->typingUsers(), QStringList{QStringLiteral("bob")});
    EXPECT_EQ(f.state->typingLabel(), QStringLiteral("bob is typing\u2026"));
    // 3999 ms keeps bob listed and 1 ms more removes him, so the name goes at exactly 4000 ms
    // after the event, not later.
    f.clock.advance(3999ms);
    EXPECT_EQ(f.state->typingUsers().size(), 1);
    f.clock.advance(1ms);
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
    EXPECT_EQ(f.state->typingLabel(), QString());
}

TEST_F(Typing, RepeatedEventsKeepOneEntryUntilFourSecondsAfterTheLast)
{
    // Every event renews bob's single entry. After the loop the clock stands 1 s past the tenth
    // event.
    for (int i = 0; i < 10; ++i) {
        typing("bob");
        f.clock.advance(1s);
    }
    EXPECT_EQ(f.state->typingUsers(), QStringList{QStringLiteral("bob")});
    f.clock.advance(2999ms); // 3999 ms after the last event
    EXPECT_EQ(f.state->typingUsers().size(), 1);
    f.clock.advance(1ms);
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
}

TEST_F(Typing, LabelShowsThreeNamesAndCountsAll)
{
    typing("ann");
    typing("bob");
    EXPECT_EQ(f.state->typingLabel(), QStringLiteral("ann, bob are typing\u2026"));
    // With four names the label shows only the first three, in arrival order, while typingUsers
    // still holds all four.
    typing("cy");
    typing("dee");
    EXPECT_EQ(f.state->typingUsers().size(), 4);
    EXPECT_EQ(f.state->typingLabel(), QStringLiteral("ann, bob, cy are typing\u2026"));
}

TEST_F(Typing, OwnAndOtherChannelsTypingIgnored)
{
    // Counting typingUsersChanged shows that ignored events emit nothing at all, beyond leaving
    // the list empty.
    QSignalSpy changes(f.state.get(), &AppState::typingUsersChanged);
    typing("me");
    typing("bob", "c2");
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
    EXPECT_EQ(changes.size(), 0);
}

TEST_F(Typing, NamesOfAPreviousChannelExpireByTheirTimers)
{
    typing("bob");
    // Switching to c2 does not clear bob. His name waits for its own four-second timer.
    f.state->setContentsForTesting({StateFixture::channel("c2", "random")},
                                   StateFixture::channel("c2", "random"), {});
    EXPECT_EQ(f.state->typingUsers().size(), 1);
    f.clock.advance(4s);
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
}

// An open conversation shows its partner typing in it, and nothing from the
// channel hidden behind it or from anyone else.
TEST_F(Typing, AnOpenConversationShowsOnlyItsPartnerTyping)
{
    const DMConversation withBob{
        QStringLiteral("d1"), StateFixture::author("bob", "bob"), QStringLiteral("t"), {}};
    f.state->setConversationsForTesting({withBob}, withBob, {});
    // Conversation typing is sent as "dm.typing" and keyed by conversation_id instead of
    // channel_id.
    const auto dmTyping = [&](const char *conversation, const char *user) {
        f.state->handle(
            QStringLiteral("dm.typing"),
            QJsonObject{{QStringLiteral("conversation_id"), QString::fromUtf8(conversation)},
                        {QStringLiteral("user_id"), QString::fromUtf8(user)},
                        {QStringLiteral("username"), QString::fromUtf8(user)}});
    };
    typing("carol"); // in the open channel, behind the conversation
    dmTyping("d2", "dan");
    dmTyping("d1", "carol");
    // Three events are dropped here: carol in the channel behind the conversation, dan in d2, and
    // carol in d1, who is not its partner.
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
    dmTyping("d1", "bob");
    EXPECT_EQ(f.state->typingLabel(), QStringLiteral("bob is typing\u2026"));
    // Conversation typing expires on the same four-second clock.
    f.clock.advance(4s);
    EXPECT_TRUE(f.state->typingUsers().isEmpty());
}

} // namespace
