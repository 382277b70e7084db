/*
 * Tests two layers. The first is the pure merge helpers: mergedHistory combines the shown rows
 * with a fetched page, and changesRowByRow decides whether a list can change row by row. The
 * second is AppState with a local copy against the live local server. There the copy is shown
 * before any network answer, changes made while the program was closed arrive as row changes, and
 * eraseLocalCopy empties the folder. row() builds messages whose timestamps differ only in their
 * second.
 */
#include "LocalCopyFixture.h"
#include "state/HistoryMerge.h"
#include "store/LocalStore.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// The second is padded to two digits, so second 5 ends the timestamp as "05Z" and the strings sort
// in the same order as the seconds.
Message row(const char *id, int second, const char *content = "x")
{
    Message m;
    m.id = QString::fromLatin1(id);
    m.channelId = QStringLiteral("c");
    m.content = QString::fromLatin1(content);
    m.createdAt = QStringLiteral("2026-12-14T10:00:%1Z").arg(second, 2, 10, QChar('0'));
    return m;
}

QStringList idsOf(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &m : messages)
        out.append(m.id);
    return out;
}

// shown is the list on screen, page is the fetched page, whole says whether the page is the entire
// history, and expected lists the resulting ids in order.
struct MergeCase {
    const char *name;
    QList<Message> shown;
    QList<Message> page;
    bool whole;
    QStringList expected;
};

// Lets gtest print the case name instead of raw bytes when a case fails.
void PrintTo(const MergeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HistoryMergeCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(HistoryMergeCases, KeepsOlderRowsAndTakesThePageForItsSpan)
{
    const MergeCase &c = GetParam();
    // The ids are compared as joined std::strings so that a failure prints both orders readably.
    EXPECT_EQ(idsOf(mergedHistory(c.shown, c.page, c.whole)).join(u' ').toStdString(),
              c.expected.join(u' ').toStdString());
}

// In older_rows_stay the page starts at c, so a and b, which are older than the page, are kept and
// d is added. In deleted_in_span_goes the page spans a to c without b, so b is dropped. A whole
// page replaces everything. pending-1 stays after b even though its second is later. An empty page
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryMergeCases,
    ::testing::Values(
        MergeCase{"older_rows_stay",
                  {row("a", 1), row("b", 2), row("c", 3)},
                  {row("c", 3), row("d", 4)},
                  false,
                  {"a", "b", "c", "d"}},
        MergeCase{"deleted_in_span_goes",
                  {row("a", 1), row("b", 2), row("c", 3)},
                  {row("a", 1), row("c", 3)},
                  false,
                  {"a", "c"}},
        MergeCase{"whole_history_replaces", {row("a", 1), row("b", 2)}, {row("b", 2)}, true, {"b"}},
        MergeCase{"own_message_on_its_way_stays_last",
                  {row("a", 1), row("pending-1", 5)},
                  {row("a", 1), row("b", 2)},
                  false,
                  {"a", "b", "pending-1"}},
        MergeCase{"empty_page_keeps_what_was_seen", {row("a", 1)}, {}, false, {"a"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HistoryMerge, RowByRowOnlyWhenTheSharedRowsKeepTheirOrder)
{
    // Inserting x keeps a before b and removing "gone" keeps a, so both count as row by row.
    // Swapping a and b breaks the shared order.
    EXPECT_TRUE(
        changesRowByRow({row("a", 1), row("b", 2)}, {row("a", 1), row("x", 1), row("b", 2)}));
    EXPECT_TRUE(changesRowByRow({row("a", 1), row("gone", 2)}, {row("a", 1)}));
    EXPECT_FALSE(changesRowByRow({row("a", 1), row("b", 2)}, {row("b", 2), row("a", 1)}));
}

class LocalCopyLive : public LocalCopyFixture {
protected:
    // Returns the id of the channel named "general", or an empty string if there is none.
    QString generalOf(const AppState &state)
    {
        const auto c = channelNamed(state, QStringLiteral("general"));
        return c ? c->id : QString();
    }

    QStringList contents(const QList<Message> &messages)
    {
        QStringList out;
        for (const Message &m : messages)
            out.append(m.content);
        return out;
    }
};

// Alice reads general with a local copy; the copy's rows are what the next
// start shows, before (and without) any answer from the network.
TEST_F(LocalCopyLive, TheNextStartShowsTheCopyAlsoWithTheServerDown)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    // The replacement state has a local copy in the fixture's folder and reuses alice's signed-in
    // auth. The old state is destroyed.
    alice->state = stateWithCopy(*alice);
    ASSERT_TRUE((*alice)->hasLocalCopy());
    QCoro::waitFor((*alice)->bootstrap());
    ASSERT_TRUE((*alice)->currentChannel());
    const QString general = (*alice)->currentChannel()->id;
    for (int i = 0; i < 3; ++i)
        (*alice)->ws().send(
            QStringLiteral("message.send"),
            QJsonObject{{"channel_id", general}, {"content", QStringLiteral("<p>%1</p>").arg(i)}});
    ASSERT_TRUE(eventually([&] { return (*alice)->messages().size() == 3; }));
    const QStringList seen = contents((*alice)->messages());
    // Destroying the state ends alice's program. Her copy stays on disk.
    alice->state.reset();
    // Written while alice's program is closed: only the server knows it.
    {
        // Bob's client lives only inside this block, so it is gone before the server stops.
        auto bob = ready(QStringLiteral("bob@example.com"));
        ASSERT_TRUE(bob);
        (*bob)->ws().send(QStringLiteral("message.send"),
                          QJsonObject{{"channel_id", general}, {"content", "<p>later</p>"}});
        ASSERT_TRUE(eventually([&] { return (*bob)->messages().size() == 4; }));
    }

    // The server is stopped before the new state starts, so only the copy can supply its rows.
    server.stop();
    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    // The task is not awaited yet. The checks that follow see what bootstrap set synchronously
    // from the copy.
    auto started = s.bootstrap(); // the copy shows before the first wait
    ASSERT_TRUE(s.currentSummary());
    EXPECT_EQ(s.currentSummary()->name, QStringLiteral("Acme"));
    ASSERT_TRUE(s.currentChannel());
    EXPECT_EQ(s.currentChannel()->id, general);
    EXPECT_EQ(contents(s.messages()), seen);
    QCoro::waitFor(started);
    // The network's failure leaves the copy on screen.
    EXPECT_EQ(contents(s.messages()), seen);
    EXPECT_TRUE(s.lastError());

    // Once the server answers again, the channel is brought up to date.
    ASSERT_TRUE(server.restart());
    // The 30 s window leaves time for the reconnection after the restart.
    EXPECT_TRUE(eventually(
        [&] { return !s.messages().isEmpty() && s.messages().last().content == "<p>later</p>"; },
        30000));
    EXPECT_EQ(s.messages().size(), 4);
}

// Changes made while the program was closed arrive row by row: no reset of
// the list, no duplicate, the edit and the deletion applied.
TEST_F(LocalCopyLive, TheServersAnswerChangesTheCopiedRowsInPlace)
{
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(bob);
    const QString general = (*bob)->currentChannel()->id;
    for (int i = 0; i < 4; ++i)
        (*bob)->ws().send(
            QStringLiteral("message.send"),
            QJsonObject{{"channel_id", general}, {"content", QStringLiteral("<p>%1</p>").arg(i)}});
    ASSERT_TRUE(eventually([&] { return (*bob)->messages().size() == 4; }));

    // signIn is enough here because alice does not need her presence confirmed, only a
    // bootstrapped state.
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    alice->state = stateWithCopy(*alice);
    QCoro::waitFor((*alice)->bootstrap());
    ASSERT_EQ((*alice)->messages().size(), 4);
    alice->state.reset();

    // Meanwhile: one edited, one deleted, one new.
    const QList<Message> bobs = (*bob)->messages();
    ASSERT_TRUE((*bob)->editMessage(bobs.at(1), QStringLiteral("<p>edited</p>")));
    (*bob)->deleteMessage(bobs.at(2));
    (*bob)->ws().send(QStringLiteral("message.send"),
                      QJsonObject{{"channel_id", general}, {"content", "<p>new</p>"}});
    ASSERT_TRUE(eventually([&] {
        return (*bob)->messages().size() == 4 &&
               (*bob)->messages().at(1).content == "<p>edited</p>";
    }));

    alice->state = stateWithCopy(*alice);
    AppState &s = **alice;
    // Counts whole-list resets. Loading the copy makes exactly one, and the server's answer must
    // add none.
    QSignalSpy resets(&s, &AppState::messagesReset);
    auto started = s.bootstrap();
    ASSERT_EQ(resets.size(), 1); // the copy itself
    EXPECT_EQ(contents(s.messages()),
              (QStringList{"<p>0</p>", "<p>1</p>", "<p>2</p>", "<p>3</p>"}));
    QCoro::waitFor(started);
    ASSERT_TRUE(eventually([&] {
        return s.messages().size() == 4 && s.groups().size() >= 0 &&
               s.messages().last().content == "<p>new</p>";
    }));
    EXPECT_EQ(resets.size(), 1) << "the answer changed rows, not the whole list";
    EXPECT_EQ(contents(s.messages()),
              (QStringList{"<p>0</p>", "<p>edited</p>", "<p>3</p>", "<p>new</p>"}));
    // Equal ids in equal order show that no row was duplicated and the deleted one is gone.
    EXPECT_EQ(idsOf(s.messages()), idsOf((*bob)->messages()));
}

TEST_F(LocalCopyLive, SigningOutErasesTheCopy)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    alice->state = stateWithCopy(*alice);
    QCoro::waitFor((*alice)->bootstrap());
    // Bootstrapping with a copy has written at least one file, so the check that the folder is
    // empty afterwards means something.
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    (*alice)->eraseLocalCopy();
    EXPECT_FALSE((*alice)->hasLocalCopy());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
