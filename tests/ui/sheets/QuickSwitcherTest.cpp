/*
 * Tests the quick switcher over the fixture's channels and members plus one conversation with Bob.
 * Covers the listing order, filtering that ranks name beginnings first, arrow-key selection, and
 * Return opening a channel, an existing conversation or a new one made by POST /api/v1/dm. Return
 * with no match does nothing; Escape closes.
 */
#include "SheetFixture.h"

#include "ui/sheets/QuickSwitcher.h"

#include <QLineEdit>
#include <QListWidget>

namespace {

// Each test gets a switcher that is already open. It is created after the conversations are set,
// so its list includes Bob's conversation.
class Switcher : public SheetFixture {
protected:
    void SetUp() override
    {
        SheetFixture::SetUp();
        // A conversation with Bob exists; Ann has none.
        const DMConversation withBob{
            QStringLiteral("d1"),
            StateFixture::author("bob", "bob", QStringLiteral("Bob Stone")),
            QStringLiteral("t"),
            {}};
        // Sets Bob's conversation with no active conversation.
        f.state->setConversationsForTesting({withBob}, std::nullopt, {});
        switcher = std::make_unique<QuickSwitcher>(*f.state);
        switcher->open();
    }

    std::unique_ptr<QuickSwitcher> switcher;
};

// The order is text channels, then the voice channel marked 🔊, then conversations, then other
// members. "me" is left out, and Bob appears only through his conversation.
TEST_F(Switcher, ListsChannelsConversationsAndOtherMembers)
{
    // Yourself and people with a conversation are not offered a second time.
    EXPECT_EQ(switcher->shownTexts(),
              (QStringList{QStringLiteral("# general"), QStringLiteral("# random"),
                           QStringLiteral("🔊 lounge"), QStringLiteral("@ Bob Stone"),
                           QStringLiteral("@ ann")}));
}

TEST_F(Switcher, FiltersByNameBeginningsFirst)
{
    // Matching ignores case. For "RA", random (begins "ra") ranks above general (contains "ra").
    // For "a", only ann begins with it, so ann leads. "stone" finds Bob's display name, and "zzz"
    // matches nothing.
    const QList<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("RA"), {QStringLiteral("# random"), QStringLiteral("# general")}},
        {QStringLiteral("a"),
         {QStringLiteral("@ ann"), QStringLiteral("# general"), QStringLiteral("# random")}},
        {QStringLiteral("stone"), {QStringLiteral("@ Bob Stone")}},
        {QStringLiteral("zzz"), {}},
    };
    for (const auto &[typed, expected] : cases) {
        switcher->filterField()->setText(typed);
        EXPECT_EQ(switcher->shownTexts(), expected) << typed.toStdString();
    }
}

TEST_F(Switcher, ArrowsAndReturnOpenAChannel)
{
    QSignalSpy finished(switcher.get(), &QDialog::finished);
    // "o" keeps random, lounge and Bob Stone, in that order.
    QTest::keyClicks(switcher->filterField(), QStringLiteral("o"));
    ASSERT_EQ(switcher->shownTexts(),
              (QStringList{QStringLiteral("# random"), QStringLiteral("🔊 lounge"),
                           QStringLiteral("@ Bob Stone")}));
    // The selection moves from row 0 to 1, then 2, then back to 1, which is lounge.
    QTest::keyClick(switcher->filterField(), Qt::Key_Down);
    QTest::keyClick(switcher->filterField(), Qt::Key_Down);
    QTest::keyClick(switcher->filterField(), Qt::Key_Up);
    EXPECT_EQ(switcher->list()->currentRow(), 1);
    QTest::keyClick(switcher->filterField(), Qt::Key_Return);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(f.state->currentChannel()->name, QStringLiteral("lounge"));
    // Opening lounge (id v1) fetches its message history exactly once.
    EXPECT_TRUE(eventually(
        [&] { return http.count("GET", QStringLiteral("/api/v1/channels/v1/messages")) == 1; }));
}

TEST_F(Switcher, OpensConversationsAndStartsNewOnes)
{
    http.route("POST", QStringLiteral("/api/v1/dm"),
               FakeHttpResponse::json(
                   201, R"({"id":"d2","user":{"id":"ann","username":"ann"},"created_at":"t"})"));
    // Bob already has conversation d1, so opening it needs no request and happens at once.
    switcher->filterField()->setText(QStringLiteral("bob"));
    QTest::keyClick(switcher->filterField(), Qt::Key_Return);
    EXPECT_EQ(f.state->activeConversation()->id, QStringLiteral("d1"));

    // A second switcher is needed because the first closed when it opened Bob's conversation.
    QuickSwitcher again(*f.state);
    again.open();
    again.filterField()->setText(QStringLiteral("ann"));
    QTest::keyClick(again.filterField(), Qt::Key_Return);
    // Ann has no conversation, so one is created through the POST and activeConversation becomes
    // "d2" only after the answer.
    ASSERT_TRUE(
        eventually([&] { return f.state->activeConversation()->id == QLatin1String("d2"); }));
    EXPECT_EQ(lastBody("POST", QStringLiteral("/api/v1/dm")),
              StateFixture::json(R"({"user_id":"ann","server_id":"s1"})"));
}

TEST_F(Switcher, ReturnWithoutMatchesAndEscapeOpenNothing)
{
    QSignalSpy finished(switcher.get(), &QDialog::finished);
    switcher->filterField()->setText(QStringLiteral("zzz"));
    QTest::keyClick(switcher->filterField(), Qt::Key_Return);
    // Return with an empty list leaves the switcher open.
    EXPECT_EQ(finished.size(), 0);
    QTest::keyClick(switcher->filterField(), Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 1);
    // Neither key changed the current channel c1 or sent a request.
    EXPECT_EQ(f.state->currentChannel()->id, QStringLiteral("c1"));
    EXPECT_TRUE(http.requests().isEmpty());
}

} // namespace
