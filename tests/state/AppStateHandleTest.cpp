/*
 * Table-driven tests for AppState::handle, the entry point for realtime events. Each row starts
 * from the same filled state and takes a Snapshot of it. The row edits that snapshot into what the
 * event should produce, applies the event, and compares the whole snapshot, so any unexpected
 * change fails the row. Snapshot gathers the observable lists, counts, voice occupancy, last error
 * and the fixture notifier's entries. The separate tests cover echo replacement order, the
 * signed-out case, notification ids, deferred structure reloads, and presence that arrives before
 * the member list.
 */
#include "StateFixture.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Everything an event may change, compared as a whole so that a row also
// proves that nothing else moved.
struct Snapshot {
    QList<Message> messages;
    QList<Message> threadMessages;
    QList<DMConversation> conversations;
    QList<DMMessage> dmMessages;
    QList<Member> members;
    CountMap unread;
    CountMap mentionUnread;
    CountMap dmUnread;
    // Voice occupancy, as a map from channel to user ids, compared as a whole.
    VoiceUserMap voiceUsers;
    std::optional<QString> lastError;
    QList<std::pair<QString, QString>> notifications; // title, body

    // Defaulted equality compares every field memberwise, so each field type needs its own ==.
    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

// Members are empty when no workspace is selected. Notifications come from the fixture's notifier,
// not from the state.
Snapshot snapshot(const StateFixture &f)
{
    const AppState &s = *f.state;
    Snapshot shot{s.messages(),
                  s.threadMessages(),
                  s.conversations(),
                  s.dmMessages(),
                  s.currentServer() ? s.currentServer()->members : QList<Member>(),
                  s.unread(),
                  s.mentionUnread(),
                  s.dmUnread(),
                  s.voiceUsers(),
                  s.lastError(),
                  {}};
    for (const auto &n : f.notifier.entries)
        shot.notifications.append({n.title, n.body});
    return shot;
}

// Used by gtest to print mismatched snapshots. It prints message ids from the three message lists,
// the three count maps, the notifications and the error. Conversations, members and voice users
// are not printed.
std::ostream &operator<<(std::ostream &out, const Snapshot &s)
{
    out << "messages:";
    for (const auto &m : s.messages)
        out << ' ' << m.id.toStdString();
    out << " thread:";
    for (const auto &m : s.threadMessages)
        out << ' ' << m.id.toStdString();
    out << " dm:";
    for (const auto &m : s.dmMessages)
        out << ' ' << m.id.toStdString();
    out << " unread:";
    for (auto it = s.unread.begin(); it != s.unread.end(); ++it)
        out << ' ' << it.key().toStdString() << '=' << it.value();
    out << " mentions:";
    for (auto it = s.mentionUnread.begin(); it != s.mentionUnread.end(); ++it)
        out << ' ' << it.key().toStdString() << '=' << it.value();
    out << " dmUnread:";
    for (auto it = s.dmUnread.begin(); it != s.dmUnread.end(); ++it)
        out << ' ' << it.key().toStdString() << '=' << it.value();
    out << " notifications:";
    for (const auto &n : s.notifications)
        out << " [" << n.first.toStdString() << " | " << n.second.toStdString() << ']';
    out << " error: " << s.lastError.value_or(QStringLiteral("-")).toStdString();
    return out;
}

// Both authors carry a display name. The BOB macro sends the same one, but the ME macro sends
// none, so own messages built from events use an author without a display name.
const Author kBob = StateFixture::author("bob", "bob", QStringLiteral("Bob B"));
const Author kMe = StateFixture::author("me", "meuser", QStringLiteral("Me Myself"));

Message msg(const char *id, const char *channel, const Author &by, const char *content)
{
    return StateFixture::message(QString::fromUtf8(id), QString::fromUtf8(channel), by,
                                 QString::fromUtf8(content));
}

// A thread reply in c1 whose parent is m1, the thread that fill opens.
Message reply(const char *id, const Author &by, const char *content)
{
    Message m = msg(id, "c1", by, content);
    m.parentId = QStringLiteral("m1");
    return m;
}

// The timestamp matches the one carried by the dm.new rows, so messages parsed from events compare
// equal to these.
DMMessage dm(const char *id, const char *conversation, const Author &by, const char *content)
{
    DMMessage m;
    m.id = QString::fromUtf8(id);
    m.conversationId = QString::fromUtf8(conversation);
    m.author = by;
    m.content = QString::fromUtf8(content);
    m.createdAt = QStringLiteral("2026-12-13T09:00:00Z");
    return m;
}

// The state every row starts from.
void fill(StateFixture &f)
{
    // Workspace s1 with channels c1 and c2. The own user is member 0 and the other author is
    // member 1, the index the presence row edits.
    f.state->setServerForTesting(
        Server{QStringLiteral("s1"), QStringLiteral("Work"), std::nullopt, QStringLiteral("bob"),
               QStringLiteral("member")},
        ServerDetail{
            std::nullopt,
            {StateFixture::channel("c1", "general"), StateFixture::channel("c2", "random")},
            {},
            {Member{"me", "meuser", std::nullopt, std::nullopt, "member", "online"},
             Member{"bob", "bob", std::nullopt, std::nullopt, "member", "online"}}});
    // c1 is open with m1, pending-A, x1 and pending-B at indexes 0 to 3. The two pending entries
    // are own echoes with identical content, and the rows below index into this order.
    f.state->setContentsForTesting(
        {StateFixture::channel("c1", "general"), StateFixture::channel("c2", "random")},
        StateFixture::channel("c1", "general"),
        {msg("m1", "c1", kBob, "<p>one</p>"), msg("pending-A", "c1", kMe, "<p>hi</p>"),
         msg("x1", "c1", kBob, "<p>both</p>"), msg("pending-B", "c1", kMe, "<p>hi</p>")});
    // The thread of m1 holds r1, the own echo pending-T, and x1 at indexes 0 to 2. x1 is also in
    // the channel list, so one deletion can affect both lists.
    f.state->setThreadForTesting(msg("m1", "c1", kBob, "<p>one</p>"),
                                 {reply("r1", kBob, "<p>first</p>"),
                                  reply("pending-T", kMe, "<p>re</p>"),
                                  reply("x1", kBob, "<p>both</p>")});
    // d1 sits at index 0 and is the open conversation, holding dm1. d2 at index 1 is listed but
    // not open.
    DMConversation withBob{QStringLiteral("d1"), kBob, QStringLiteral("2026-01-01T00:00:00Z"), {}};
    DMConversation withCarol{QStringLiteral("d2"),
                             StateFixture::author("carol", "carol"),
                             QStringLiteral("2026-01-01T00:00:00Z"),
                             {}};
    f.state->setConversationsForTesting({withBob, withCarol}, withBob,
                                        {dm("dm1", "d1", kBob, "<p>yo</p>")});
    // Seeds occupancy through handle itself: voice channel v1 holds one user.
    f.state->handle(QStringLiteral("voice.joined"),
                    StateFixture::json(R"({"channel_id":"v1","user_id":"bob","username":"bob"})"));
}

struct EventCase {
    const char *name;
    const char *type;
    const char *data;
    // name becomes the gtest case suffix. expect turns the pre-event snapshot into the one
    // required after the event.
    std::function<void(Snapshot &)> expect; // applied to the state before the event
};

class HandleEvent : public ::testing::TestWithParam<EventCase> {};

// Every row gets a fresh fixture, so rows cannot affect one another.
TEST_P(HandleEvent, AppliesTheEvent)
{
    const EventCase &c = GetParam();
    StateFixture f;
    fill(f);
    Snapshot expected = snapshot(f);
    c.expect(expected);
    f.state->handle(QString::fromUtf8(c.type), StateFixture::json(c.data));
    EXPECT_EQ(snapshot(f), expected);
}

#define BOB R"("author":{"id":"bob","username":"bob","display_name":"Bob B"})"
#define ME R"("author":{"id":"me","username":"meuser"})"

// Rows are ordered by event type only for reading; each row is independent.
const EventCase kEvents[] = {
    {"NewInOpenChannelAppends", "message.new",
     R"({"id":"m9","channel_id":"c1",)" BOB R"(,"content":"<p>new</p>"})",
     [](Snapshot &s) { s.messages.append(msg("m9", "c1", kBob, "<p>new</p>")); }},
    {"OwnEchoReplacedInPlace", "message.new",
     R"({"id":"m9","channel_id":"c1",)" ME R"(,"content":"<p>hi</p>"})",
     [](Snapshot &s) {
         // An own message whose content equals an echo replaces the first such echo, pending-A at
         // index 1, and keeps its position. pending-B stays.
         s.messages[1] = msg("m9", "c1", StateFixture::author("me", "meuser"), "<p>hi</p>");
     }},
    {"OwnMessageWithoutEchoAppends", "message.new",
     R"({"id":"m9","channel_id":"c1",)" ME R"(,"content":"<p>other</p>"})",
     [](Snapshot &s) {
         // The content matches no echo, so the own message is appended like any other.
         s.messages.append(msg("m9", "c1", StateFixture::author("me", "meuser"), "<p>other</p>"));
     }},
    {"OthersMessageNeverReplacesEcho", "message.new",
     R"({"id":"m9","channel_id":"c1",)" BOB R"(,"content":"<p>hi</p>"})",
     [](Snapshot &s) { s.messages.append(msg("m9", "c1", kBob, "<p>hi</p>")); }},
    {"DuplicateInOpenChannelIgnored", "message.new",
     R"({"id":"m1","channel_id":"c1",)" BOB R"(,"content":"<p>again</p>"})", [](Snapshot &) {}},
    {"OtherChannelCountsAndNotifies", "message.new",
     R"({"id":"m9","channel_id":"c2",)" BOB R"(,"content":"<p>a &amp;lt; b</p>"})",
     [](Snapshot &s) {
         // c2 is not open, so the message is counted and notified. The title is "<display name> in
         // #<channel name>". The body is plain text: the stored "&amp;lt;" shows up as "<".
         s.unread[QStringLiteral("c2")] = 1;
         s.notifications.append({QStringLiteral("Bob B in #random"), QStringLiteral("a < b")});
     }},
    {"MentionCounts", "message.new",
     R"({"id":"m9","channel_id":"c2",)" BOB
     R"(,"content":"<p><span class=\"mention\" data-id=\"me\">@me</span> look</p>"})",
     [](Snapshot &s) {
         s.unread[QStringLiteral("c2")] = 1;
         // The span's data-id equals the own user id, so the message also counts as a mention.
         s.mentionUnread[QStringLiteral("c2")] = 1;
         s.notifications.append({QStringLiteral("Bob B in #random"), QStringLiteral("@me look")});
     }},
    {"MentionOfSomeoneElseOnlyCounts", "message.new",
     R"({"id":"m9","channel_id":"c2",)" BOB R"(,"content":"<p data-id=\"mean\">x</p>"})",
     [](Snapshot &s) {
         // data-id "mean" starts with the own id "me" but does not count as a mention: the match
         // is on the whole value.
         s.unread[QStringLiteral("c2")] = 1;
         s.notifications.append({QStringLiteral("Bob B in #random"), QStringLiteral("x")});
     }},
    {"OwnMessageElsewhereCountsWithoutNotification", "message.new",
     R"({"id":"m9","channel_id":"c2",)" ME R"(,"content":"<p data-id=\"me\">x</p>"})",
     [](Snapshot &s) {
         // An own message elsewhere is counted, including its mention, but never notified.
         s.unread[QStringLiteral("c2")] = 1;
         s.mentionUnread[QStringLiteral("c2")] = 1;
     }},
    // No workspace of the user's is known to have it (none other is listed
    // here): no count, no notification.
    {"UnknownChannelChangesNothing", "message.new",
     R"({"id":"m9","channel_id":"elsewhere","author":{"id":"z","username":"zed","display_name":""},"content":"hey"})",
     [](Snapshot &) {}},
    {"MessageWithoutAuthorDropped", "message.new", R"({"id":"m9","channel_id":"c2"})",
     [](Snapshot &) {}},
    {"UpdatedReplacesWholeMessage", "message.updated",
     R"({"id":"x1","channel_id":"c1",)" BOB
     R"(,"content":"<p>edited</p>","edited_at":"2026-12-13T10:00:00Z","reply_count":2})",
     [](Snapshot &s) {
         Message m = msg("x1", "c1", kBob, "<p>edited</p>");
         m.editedAt = QStringLiteral("2026-12-13T10:00:00Z");
         m.replyCount = 2;
         // The update replaces every field of x1 at index 2, including editedAt and replyCount.
         s.messages[2] = m; // the thread's copy stays as it was
     }},
    {"UpdatedUnknownIgnored", "message.updated",
     R"({"id":"nope","channel_id":"c1",)" BOB R"(,"content":"x"})", [](Snapshot &) {}},
    {"DeletedRemovedFromBothLists", "message.deleted", R"({"message_id":"x1","channel_id":"c1"})",
     [](Snapshot &s) {
         s.messages.removeAt(2);
         // x1 sits at index 2 in both lists, and the deletion removes it from each.
         s.threadMessages.removeAt(2);
     }},
    {"DeletedNamingAnotherChannelIgnored", "message.deleted",
     R"({"message_id":"x1","channel_id":"unrelated"})", [](Snapshot &) {}},
    {"UpdatedNamingAnotherChannelIgnored", "message.updated",
     R"({"id":"x1","channel_id":"c2",)" BOB R"(,"content":"<p>edited</p>"})", [](Snapshot &) {}},
    {"ReactionsNamingAnotherChannelIgnored", "reaction.updated",
     R"({"message_id":"m1","channel_id":"c2","reactions":[{"emoji":"👍","count":1}]})",
     [](Snapshot &) {}},
    {"ThreadReplyFromAnotherChannelIgnored", "thread.new",
     R"({"id":"r2","channel_id":"c2","parent_id":"m1",)" BOB R"(,"content":"<p>r</p>"})",
     [](Snapshot &) {}},
    {"ThreadUpdateNamingAnotherChannelIgnored", "thread.updated",
     R"({"id":"r1","channel_id":"c2","parent_id":"m1",)" BOB R"(,"content":"<p>e</p>"})",
     [](Snapshot &) {}},
    {"DeletedWithoutChannelDropped", "message.deleted", R"({"message_id":"x1"})",
     [](Snapshot &) {}},
    {"PresenceUpdatesMember", "presence", R"({"user_id":"bob","status":"away"})",
     [](Snapshot &s) { s.members[1].status = QStringLiteral("away"); }},
    {"PresenceOfStrangerIgnored", "presence", R"({"user_id":"zed","status":"away"})",
     [](Snapshot &) {}},
    {"VoiceJoinedAdds", "voice.joined", R"({"channel_id":"v2","user_id":"me","username":"m"})",
     [](Snapshot &s) { s.voiceUsers[QStringLiteral("v2")].insert(QStringLiteral("me")); }},
    {"VoiceLeftRemovesAndKeepsEmptySet", "voice.left",
     R"({"channel_id":"v1","user_id":"bob","username":"bob"})",
     [](Snapshot &s) { s.voiceUsers[QStringLiteral("v1")].clear(); }},
    {"VoiceLeftOfAbsentUserChangesNothing", "voice.left",
     R"({"channel_id":"v3","user_id":"bob","username":"bob"})", [](Snapshot &) {}},
    {"ThreadReplyAppended", "thread.new",
     R"({"id":"r2","channel_id":"c1","parent_id":"m1",)" BOB R"(,"content":"<p>r</p>"})",
     [](Snapshot &s) { s.threadMessages.append(reply("r2", kBob, "<p>r</p>")); }},
    {"OwnThreadReplyReplacesEcho", "thread.new",
     R"({"id":"r2","channel_id":"c1","parent_id":"m1",)" ME R"(,"content":"<p>re</p>"})",
     [](Snapshot &s) {
         // The own reply with the same content replaces pending-T at its index, 1, in the thread.
         s.threadMessages[1] = reply("r2", StateFixture::author("me", "meuser"), "<p>re</p>");
     }},
    {"ThreadReplyDuplicateReplaced", "thread.new",
     R"({"id":"r1","channel_id":"c1","parent_id":"m1",)" BOB R"(,"content":"<p>first!</p>"})",
     [](Snapshot &s) { s.threadMessages[0] = reply("r1", kBob, "<p>first!</p>"); }},
    {"ReplyToAnotherThreadIgnored", "thread.new",
     R"({"id":"r2","channel_id":"c1","parent_id":"m7",)" BOB R"(,"content":"<p>r</p>"})",
     [](Snapshot &) {}},
    {"ThreadUpdatedReplaces", "thread.updated",
     R"({"id":"r1","channel_id":"c1","parent_id":"m1",)" BOB R"(,"content":"<p>e</p>"})",
     [](Snapshot &s) { s.threadMessages[0] = reply("r1", kBob, "<p>e</p>"); }},
    {"DmInOpenConversationAppends", "dm.new",
     R"({"id":"dm2","conversation_id":"d1",)" BOB
     R"(,"content":"<p>sup</p>","deleted":false,"created_at":"2026-12-13T09:00:00Z"})",
     [](Snapshot &s) {
         s.dmMessages.append(dm("dm2", "d1", kBob, "<p>sup</p>"));
         // A DM in the open conversation is appended and becomes that conversation's last message.
         // It is not counted as unread.
         s.conversations[0].lastMessage = dm("dm2", "d1", kBob, "<p>sup</p>");
     }},
    {"DmDuplicateNotAddedNorCounted", "dm.new",
     R"({"id":"dm1","conversation_id":"d1",)" BOB
     R"(,"content":"<p>yo</p>","deleted":false,"created_at":"2026-12-13T09:00:00Z"})",
     [](Snapshot &s) { s.conversations[0].lastMessage = dm("dm1", "d1", kBob, "<p>yo</p>"); }},
    {"DmElsewhereCountsAndNotifies", "dm.new",
     R"({"id":"dm3","conversation_id":"d2","author":{"id":"carol","username":"carol"},"content":"<p>psst</p>","deleted":false,"created_at":"2026-12-13T09:00:00Z"})",
     [](Snapshot &s) {
         s.conversations[1].lastMessage =
             dm("dm3", "d2", StateFixture::author("carol", "carol"), "<p>psst</p>");
         // d2 is not open, so the DM is counted. It is also notified as "DM from <username>" with
         // its markup stripped.
         s.dmUnread[QStringLiteral("d2")] = 1;
         s.notifications.append({QStringLiteral("DM from carol"), QStringLiteral("psst")});
     }},
    {"OwnDmFromAnotherDeviceCountsSilently", "dm.new",
     R"({"id":"dm4","conversation_id":"d2",)" ME
     R"(,"content":"x","deleted":false,"created_at":"2026-12-13T09:00:00Z"})",
     [](Snapshot &s) {
         s.conversations[1].lastMessage =
             dm("dm4", "d2", StateFixture::author("me", "meuser"), "x");
         // The user's own DM from another device is counted but raises no notification.
         s.dmUnread[QStringLiteral("d2")] = 1;
     }},
    {"DmWithoutDeletedDropped", "dm.new",
     R"({"id":"dm5","conversation_id":"d2",)" BOB R"(,"content":"x","created_at":"t"})",
     [](Snapshot &) {}},
    {"DmUpdatedInOpenConversation", "dm.updated",
     R"({"id":"dm1","conversation_id":"d1",)" BOB
     R"(,"content":"<p>edit</p>","deleted":false,"created_at":"2026-12-13T09:00:00Z"})",
     [](Snapshot &s) { s.dmMessages[0] = dm("dm1", "d1", kBob, "<p>edit</p>"); }},
    {"DmUpdatedElsewhereIgnored", "dm.updated",
     R"({"id":"dm1","conversation_id":"d2",)" BOB
     R"(,"content":"<p>edit</p>","deleted":false,"created_at":"2026-12-13T09:00:00Z"})",
     [](Snapshot &) {}},
    {"ReactionsReplaced", "reaction.updated",
     R"({"message_id":"m1","channel_id":"c1","reactions":[{"emoji":"👍","count":2,"has_mine":true},{"emoji":"🎉"}]})",
     [](Snapshot &s) {
         // The reaction list is replaced whole. The second entry omits count and has_mine, and is
         // read as 1 and false.
         s.messages[0].reactions = {Reaction{QStringLiteral("👍"), 2, true},
                                    Reaction{QStringLiteral("🎉"), 1, false}};
     }},
    {"ReactionOnThreadOnlyMessageIgnored", "reaction.updated",
     R"({"message_id":"r1","channel_id":"c1","reactions":[{"emoji":"x"}]})", [](Snapshot &) {}},
    {"ErrorSetsLastError", "error", R"({"code":"forbidden","message":"Not allowed"})",
     [](Snapshot &s) { s.lastError = QStringLiteral("forbidden: Not allowed"); }},
    {"ErrorWithoutMessageIgnored", "error", R"({"code":"forbidden"})", [](Snapshot &) {}},
    {"UnknownTypeIgnored", "channel.updated", R"({"id":"c1"})", [](Snapshot &) {}},
    {"DmTypingIgnored", "dm.typing", R"({"conversation_id":"d1","user_id":"bob"})",
     [](Snapshot &) {}},
};

// Each case name must be a unique, valid gtest identifier, since it becomes the test name.
INSTANTIATE_TEST_SUITE_P(Events, HandleEvent, ::testing::ValuesIn(kEvents),
                         [](const auto &info) { return std::string(info.param.name); });

// Two own echoes with the same content are replaced in order. m8 takes index 1 (pending-A) and m9
// takes index 3 (pending-B). Repeating m9 then adds nothing.
TEST(HandleEvents, TwoEchoesWithEqualContentAreReplacedInOrder)
{
    StateFixture f;
    fill(f);
    const QJsonObject first = StateFixture::json(
        R"({"id":"m8","channel_id":"c1","author":{"id":"me","username":"meuser"},"content":"<p>hi</p>"})");
    const QJsonObject second = StateFixture::json(
        R"({"id":"m9","channel_id":"c1","author":{"id":"me","username":"meuser"},"content":"<p>hi</p>"})");
    f.state->handle(QStringLiteral("message.new"), first);
    f.state->handle(QStringLiteral("message.new"), second);
    const auto &m = f.state->messages();
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m[1].id, QStringLiteral("m8"));
    EXPECT_EQ(m[3].id, QStringLiteral("m9"));
    // The replaced ids count as present: the same event again is a duplicate.
    f.state->handle(QStringLiteral("message.new"), second);
    EXPECT_EQ(f.state->messages().size(), 4);
}

TEST(HandleEvents, WithoutSessionOwnMessagesAreNotRecognised)
{
    StateFixture f;
    fill(f);
    // Without a session the own id is unknown. The message is then treated as someone else's: it
    // is counted and notified, but data-id "me" is not a mention.
    f.signedIn = false;
    f.state->handle(
        QStringLiteral("message.new"),
        StateFixture::json(
            R"({"id":"m9","channel_id":"c2","author":{"id":"me","username":"meuser"},"content":"<p data-id=\"me\">x</p>"})"));
    EXPECT_EQ(f.state->unread().value(QStringLiteral("c2")), 1);
    EXPECT_EQ(f.state->mentionUnread().value(QStringLiteral("c2")), 0);
    ASSERT_EQ(f.notifier.entries.size(), 1);
    EXPECT_NE(f.notifier.entries[0].id, QString());
}

// The same message id "n" is sent three times to c2, which is not open. Each copy is counted and
// notified, so the unread count for c2 ends at 3, and every notification needs its own id.
TEST(HandleEvents, NotificationsHaveFreshIdentifiers)
{
    StateFixture f;
    fill(f);
    for (int i = 0; i < 3; ++i)
        f.state->handle(
            QStringLiteral("message.new"),
            StateFixture::json(
                R"({"id":"n","channel_id":"c2","author":{"id":"bob","username":"bob"},"content":"x"})"));
    ASSERT_EQ(f.notifier.entries.size(), 3);
    EXPECT_NE(f.notifier.entries[0].id, f.notifier.entries[1].id);
    EXPECT_NE(f.notifier.entries[1].id, f.notifier.entries[2].id);
    EXPECT_EQ(f.state->unread().value(QStringLiteral("c2")), 3);
}

TEST(HandleEvents, StructureEventReloadsTheSelectedWorkspaceAsItsOwnJob)
{
    StateFixture f;
    fill(f);
    f.state->handle(QStringLiteral("channel.created"), {});
    // Right after handle returns, there is no error yet, which shows the reload has not run
    // synchronously.
    EXPECT_FALSE(f.state->lastError().has_value()) << "the reload runs later, as its own job";
    // No server is configured, so the reload's request fails visibly.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.state->lastError().has_value(); }, 2000));
    EXPECT_EQ(*f.state->lastError(), QStringLiteral("No server configured"));
}

TEST(HandleEvents, PresenceBeforeTheMemberListIsAppliedWhenItArrives)
{
    // The socket announces the user online before the workspace's member
    // list (fetched earlier, answered later) arrives with the old status.
    StateFixture f;
    // Presence arrives before any workspace is set. The state must keep it and apply it to the
    // member list set below.
    f.state->handle(QStringLiteral("presence"),
                    StateFixture::json(R"({"user_id":"me","status":"online"})"));
    f.state->handle(QStringLiteral("presence"),
                    StateFixture::json(R"({"user_id":"bob","status":"away"})"));
    f.state->setServerForTesting(
        Server{QStringLiteral("s1"), QStringLiteral("Work"), std::nullopt, QStringLiteral("bob"),
               QStringLiteral("member")},
        ServerDetail{std::nullopt,
                     {StateFixture::channel("c1", "general")},
                     {},
                     {Member{"me", "meuser", std::nullopt, std::nullopt, "member", "offline"},
                      Member{"bob", "bob", std::nullopt, std::nullopt, "member", "online"},
                      Member{"carol", "carol", std::nullopt, std::nullopt, "member", "busy"}}});
    const auto &members = f.state->currentServer()->members;
    // The stored "online" overrides the list's "offline" for the own user.
    EXPECT_EQ(members[0].status, QStringLiteral("online"));
    EXPECT_EQ(members[1].status, QStringLiteral("away"));
    EXPECT_EQ(members[2].status, QStringLiteral("busy")) << "no event: the list's status stays";
}

TEST(HandleEvents, StructureEventWithoutWorkspaceDoesNothing)
{
    StateFixture f;
    // With no workspace selected, a structure event must schedule nothing. After the queued events
    // run and 50 ms pass, no error has appeared.
    f.state->handle(QStringLiteral("category.deleted"), {});
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_FALSE(f.state->lastError().has_value());
}

} // namespace
