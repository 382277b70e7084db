/*
 * Tests the MessageChanges helpers on plain Message values. withReaction gives or takes back the
 * user's reaction once, whatever the copy already shows. applied returns the message with an
 * outbox action carried out, or nothing. undone reverts only that action's part of a later copy. A
 * reaction is written as {emoji, count, whether it is the user's}.
 */
#include "state/MessageChanges.h"
#include "StateFixture.h"

#include <gtest/gtest.h>

namespace {

const QString kThumb = QStringLiteral("👍");
const QString kParty = QStringLiteral("🎉");

// Shown again over a newer copy of the message, a reaction change must not
// count twice: giving a reaction the copy already has as the user's changes
// nothing.
TEST(MessageChanges, AReactionIsGivenOrTakenBackOnce)
{
    struct Case {
        const char *name;
        QList<Reaction> before;
        bool mine;
        QList<Reaction> after;
    };
    // For example, "given by others" goes from 2 to 3 and becomes the user's. "already the user's"
    // stays at 2. Taking back a reaction only the user gave removes its entry. Taking it back
    // among others lowers 3 to 2 and clears the mark.
    const QList<Case> cases = {
        {"new", {{kParty, 1, false}}, true, {{kParty, 1, false}, {kThumb, 1, true}}},
        {"given by others", {{kThumb, 2, false}}, true, {{kThumb, 3, true}}},
        {"already the user's", {{kThumb, 2, true}}, true, {{kThumb, 2, true}}},
        {"the user's alone", {{kThumb, 1, true}, {kParty, 1, false}}, false, {{kParty, 1, false}}},
        {"the user's among others", {{kThumb, 3, true}}, false, {{kThumb, 2, false}}},
        {"not the user's", {{kThumb, 3, false}}, false, {{kThumb, 3, false}}},
    };
    for (const Case &c : cases) {
        Message m;
        m.reactions = c.before;
        EXPECT_EQ(MessageChanges::withReaction(m, kThumb, c.mine).reactions, c.after) << c.name;
    }
}

// Taking a change back restores its own part only: what else changed on the
// row meanwhile (others' reactions, the reply count) stays.
TEST(MessageChanges, TakingAChangeBackRestoresOnlyItsOwnPart)
{
    Message before =
        StateFixture::message(QStringLiteral("m1"), QStringLiteral("c1"),
                              StateFixture::author("me", "me"), QStringLiteral("<p>old</p>"));
    before.reactions = {{kThumb, 1, true}, {kParty, 1, false}};
    // The fourth field carries new content for edits and the fifth the emoji. The last is the
    // message as it was before the action.
    const Outbox::Action remove{QStringLiteral("n"),
                                QStringLiteral("reaction.remove"),
                                QStringLiteral("m1"),
                                QString(),
                                kThumb,
                                before};
    auto now = MessageChanges::applied(remove, before);
    ASSERT_TRUE(now);
    // Removing the user's lone 👍 left 🎉 at index 0, so this line simulates others raising 🎉 to 4.
    now->reactions[0].count = 4; // someone else's 🎉 meanwhile
    now->replyCount = 2;
    const Message back = MessageChanges::undone(remove, *now);
    // Only 👍 comes back, at 1 and marked as the user's and in front. The 🎉 count of 4 and the
    // reply count of 2 made meanwhile are kept.
    EXPECT_EQ(back.reactions, (QList<Reaction>{{kThumb, 1, true}, {kParty, 4, false}}));
    EXPECT_EQ(back.replyCount, 2);

    const Outbox::Action edit{QStringLiteral("e"),
                              QStringLiteral("message.edit"),
                              QStringLiteral("m1"),
                              QStringLiteral("<p>new</p>"),
                              QString(),
                              before};
    now = MessageChanges::applied(edit, *now);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->content, QStringLiteral("<p>new</p>"));
    // Undoing the edit takes the old content from the action's before copy.
    EXPECT_EQ(MessageChanges::undone(edit, *now).content, QStringLiteral("<p>old</p>"));
    // A delete action yields no changed message from applied.
    EXPECT_FALSE(MessageChanges::applied({QStringLiteral("d"), QStringLiteral("message.delete"),
                                          QStringLiteral("m1"), QString(), QString(), before},
                                         before));
}

} // namespace
