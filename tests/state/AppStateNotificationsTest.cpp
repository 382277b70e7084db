// Desktop notifications of a busy channel are coalesced, per channel and
// per conversation.
#include "StateFixture.h"

#include "state/NotificationThrottle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

void post(StateFixture &f, const char *channelId, int count)
{
    for (int i = 0; i < count; ++i) {
        f.state->handle(QStringLiteral("message.new"),
                        QJsonObject{{"id", QStringLiteral("%1-%2").arg(channelId).arg(i)},
                                    {"channel_id", channelId},
                                    {"author", QJsonObject{{"id", "bob"}, {"username", "bob"}}},
                                    {"content", QStringLiteral("<p>n%1</p>").arg(i)}});
        f.clock.advance(100ms);
    }
}

QStringList shown(const StateFixture &f)
{
    QStringList out;
    for (const auto &n : f.notifier.entries)
        out << n.title + QStringLiteral(": ") + n.body;
    return out;
}

TEST(Notifications, ABusyChannelPostsAFewThenOneSummary)
{
    StateFixture f;
    const Channel general = StateFixture::channel("c1", "general");
    f.state->setContentsForTesting(
        {general, StateFixture::channel("c2", "random"), StateFixture::channel("c3", "news")},
        general, {});
    post(f, "c2", 10);
    post(f, "c3", 2);
    EXPECT_EQ(shown(f),
              (QStringList{"bob in #random: n0", "bob in #random: n1", "bob in #random: n2",
                           "bob in #news: n0", "bob in #news: n1"}));
    // Once the window allows (a minute after the first), the seven held back
    // come as one.
    ASSERT_EQ(f.clock.nextDueIn(), NotificationThrottle::kWindow - 1200ms);
    f.clock.advance(NotificationThrottle::kWindow - 1201ms);
    EXPECT_EQ(f.notifier.entries.size(), 5);
    f.clock.advance(1ms);
    ASSERT_EQ(f.notifier.entries.size(), 6);
    EXPECT_EQ(shown(f).last(), QStringLiteral("bob in #random: 7 more messages"));
    // Every message still counts as unread.
    EXPECT_EQ(f.state->unread().value("c2"), 10);

    // A quiet channel notifies at once again.
    f.clock.advance(NotificationThrottle::kWindow);
    post(f, "c2", 1);
    EXPECT_EQ(shown(f).last(), QStringLiteral("bob in #random: n0"));
}

TEST(Notifications, DirectMessagesAreCoalescedPerConversation)
{
    StateFixture f;
    // Two known conversations, neither open.
    const auto bob = StateFixture::author("bob", "bob");
    f.state->setConversationsForTesting(
        {DMConversation{QStringLiteral("d1"), bob, QStringLiteral("2026-01-01T00:00:00Z"), {}},
         DMConversation{QStringLiteral("d2"), bob, QStringLiteral("2026-01-01T00:00:00Z"), {}}},
        std::nullopt, {});
    for (int i = 0; i < 5; ++i) {
        for (const char *conversation : {"d1", "d2"}) {
            f.state->handle(QStringLiteral("dm.new"),
                            QJsonObject{{"id", QStringLiteral("%1-%2").arg(conversation).arg(i)},
                                        {"conversation_id", conversation},
                                        {"author", QJsonObject{{"id", "bob"}, {"username", "bob"}}},
                                        {"content", "<p>hi</p>"},
                                        {"deleted", false},
                                        {"created_at", "2026-12-13T09:30:00Z"}});
        }
    }
    EXPECT_EQ(f.notifier.entries.size(), 6);
    f.clock.advance(NotificationThrottle::kWindow);
    ASSERT_EQ(f.notifier.entries.size(), 8);
    EXPECT_EQ(f.notifier.entries.last().body, QStringLiteral("2 more messages"));
}

} // namespace
