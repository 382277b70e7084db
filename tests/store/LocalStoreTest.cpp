/*
 * Tests the on-disk copy kept by LocalStore. Servers, channel details, messages and key values
 * must survive closing and reopening. A newest page replaces the messages of its time span,
 * same-second messages and interleaved writes keep their order, the size bound drops the least
 * recently opened channel, and the outbox outlives clearing. Other tests check file and folder
 * permissions, upgrading a first-layout file, refusing a newer one, and that an account name
 * cannot steer the path. Each test works on its own file under a fresh temporary folder, opened
 * through the fixture's open().
 */
#include "store/LocalStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// All nine read, write and execute bits for owner, group and others; masking with it drops Qt's
// separate per-user flags, so a comparison sees only the file's mode.
constexpr auto kModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                           QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// A message by one fixed author in the given channel, where only the content may vary between
// calls.
Message message(const QString &id, const QString &channel, const QString &at,
                const QString &content = QStringLiteral("hello"))
{
    Message m;
    m.id = id;
    m.channelId = channel;
    m.author = {QStringLiteral("u1"), QStringLiteral("maya"), std::nullopt, std::nullopt};
    m.content = content;
    m.createdAt = at;
    return m;
}

QStringList idsOf(const QList<Message> &messages)
{
    QStringList out;
    for (const Message &m : messages)
        out.append(m.id);
    return out;
}

// Pads the second to two digits, so at(7) ends in ":07Z" and, for seconds 0 to 59, the strings
// sort in the same order as the seconds.
QString at(int second)
{
    return QStringLiteral("2026-12-14T10:00:%1Z").arg(second, 2, 10, QChar('0'));
}

// Runs SQL on a file without the store, as an older program would have.
void rawExec(const QString &path, const QStringList &statements)
{
    // A fresh connection name per call keeps each call's connection apart from any other
    // connection registered in the process.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString &s : statements)
            ASSERT_TRUE(q.exec(s)) << s.toStdString();
        db.close();
    }
    // Runs only after the inner scope has destroyed the QSqlDatabase handle; Qt warns when a
    // connection is removed while a handle to it is still alive.
    QSqlDatabase::removeDatabase(name);
}

class LocalStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The folder copy does not exist beforehand, so opening must create it, and the permission
    // test then checks that folder.
    QString path() const { return dir.filePath(QStringLiteral("copy/a.sqlite")); }
    // On failure the error is recorded as a test failure and null is returned, so callers stop
    // with ASSERT_TRUE(store).
    std::unique_ptr<LocalStore> open(qint64 maxBytes = LocalStore::kDefaultMaxBytes)
    {
        auto store = LocalStore::open(path(), maxBytes);
        EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().message.toStdString());
        return store.ok() ? std::move(store).value() : nullptr;
    }
};

} // namespace

TEST_F(LocalStoreTest, KeepsWhatWasSeenAcrossARestart)
{
    Server server{QStringLiteral("s1"), QStringLiteral("Team"), std::nullopt, QStringLiteral("u1"),
                  QStringLiteral("owner")};
    ServerDetail detail;
    detail.channels = {Channel{QStringLiteral("c1"), QStringLiteral("s1"),
                               QStringLiteral("general"), QStringLiteral("text"), 0, std::nullopt,
                               std::nullopt, 0}};
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->saveServers({server});
        store->saveServerDetail(QStringLiteral("s1"), detail);
        store->saveNewestMessages(QStringLiteral("c1"),
                                  {message(QStringLiteral("m1"), QStringLiteral("c1"), at(1)),
                                   message(QStringLiteral("m2"), QStringLiteral("c1"), at(2))},
                                  true);
        store->setValue(QStringLiteral("lastChannel"), QStringLiteral("c1"));
    }
    // The first store was destroyed at the end of the block above, so these reads come from what
    // it left in the file.
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->servers(), QList<Server>{server});
    ASSERT_TRUE(store->serverDetail(QStringLiteral("s1")));
    EXPECT_EQ(store->serverDetail(QStringLiteral("s1"))->channels, detail.channels);
    EXPECT_EQ(idsOf(store->channelMessages(QStringLiteral("c1"))),
              (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(store->value(QStringLiteral("lastChannel")), QStringLiteral("c1"));
    // A key that was never set reads back as no value, not as an empty string.
    EXPECT_FALSE(store->value(QStringLiteral("none")));
}

// The newest page replaces what the copy held over the same time span: a
// message deleted on the server while the program was closed goes, an edited
// one changes, older pages stay.
TEST_F(LocalStoreTest, NewestPageReplacesItsSpan)
{
    auto store = open();
    ASSERT_TRUE(store);
    const QString c = QStringLiteral("c1");
    QList<Message> seen;
    for (int i = 1; i <= 5; ++i)
        seen.append(message(QStringLiteral("m%1").arg(i), c, at(i)));
    store->saveMessages(seen);
    // m1 to m5 sit at seconds 1 to 5, and this page covers seconds 3 to 6. So m4, inside that span
    // but absent from the page, is dropped, m5 takes the edited content, m6 is added, and m1 and
    // m2 stay as older history.
    store->saveNewestMessages(c,
                              {message(QStringLiteral("m3"), c, at(3)),
                               message(QStringLiteral("m5"), c, at(5), QStringLiteral("edited")),
                               message(QStringLiteral("m6"), c, at(6))},
                              false);
    store->flush();
    const QList<Message> now = store->channelMessages(c);
    EXPECT_EQ(idsOf(now),
              (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"),
                           QStringLiteral("m5"), QStringLiteral("m6")}));
    EXPECT_EQ(now.at(3).content, QStringLiteral("edited"));
    // With a limit of two, the newest two come back, still oldest first.
    EXPECT_EQ(idsOf(store->channelMessages(c, 2)),
              (QStringList{QStringLiteral("m5"), QStringLiteral("m6")}));

    // A page that is the whole history leaves nothing older behind.
    store->saveNewestMessages(c, {message(QStringLiteral("m6"), c, at(6))}, true);
    store->flush();
    EXPECT_EQ(idsOf(store->channelMessages(c)), QStringList{QStringLiteral("m6")});

    // Replies live in their thread, not in the channel's list.
    Message reply = message(QStringLiteral("r1"), c, at(7));
    reply.parentId = QStringLiteral("m6");
    store->saveMessages({reply});
    // r1 has a parent, so it is kept out of the channel list; once m6 is removed the list is empty
    // even though r1 was saved.
    store->removeMessage(LocalStore::channelScope(c), QStringLiteral("m6"));
    store->flush();
    EXPECT_TRUE(store->channelMessages(c).isEmpty());
}

// The server's times have a resolution of a second: messages of the same
// second keep the server's order, also after one of them was edited.
TEST_F(LocalStoreTest, MessagesOfTheSameSecondKeepTheServersOrder)
{
    auto store = open();
    ASSERT_TRUE(store);
    const QString c = QStringLiteral("c1");
    // Three messages share one second in the order z, a, m; sorting by id would give a, m, z, so
    // the expected order shows that the page's own order is kept.
    store->saveNewestMessages(c,
                              {message(QStringLiteral("z"), c, at(1)),
                               message(QStringLiteral("a"), c, at(1)),
                               message(QStringLiteral("m"), c, at(1))},
                              true);
    // Rewriting a in place must not move it to the end of its second.
    store->saveMessages({message(QStringLiteral("a"), c, at(1), QStringLiteral("edited"))});
    store->flush();
    EXPECT_EQ(idsOf(store->channelMessages(c)),
              (QStringList{QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("m")}));
    // The limited read takes the last two of that same kept order.
    EXPECT_EQ(idsOf(store->channelMessages(c, 2)),
              (QStringList{QStringLiteral("a"), QStringLiteral("m")}));
}

// Messages arriving one by one are written together, but never ahead of a
// change made between them: a message removed and then seen again (restored
// by a later page) is kept, one seen after a newest page stays.
TEST_F(LocalStoreTest, MessagesSeenOneByOneKeepTheirPlaceAmongOtherWrites)
{
    auto store = open();
    ASSERT_TRUE(store);
    const QString c = QStringLiteral("c1");
    // Trace: m1 and m2 are saved, m1 is removed and saved again, then a full-history page holding
    // only m3 drops m1 and m2, and m4, saved afterwards, stays. If the single saves were written
    // after the page instead, m1 and m2 would survive.
    store->saveMessage(message(QStringLiteral("m1"), c, at(1)));
    store->saveMessage(message(QStringLiteral("m2"), c, at(2)));
    store->removeMessage(LocalStore::channelScope(c), QStringLiteral("m1"));
    store->saveMessage(message(QStringLiteral("m1"), c, at(1), QStringLiteral("back")));
    store->saveNewestMessages(c, {message(QStringLiteral("m3"), c, at(3))}, true);
    store->saveMessage(message(QStringLiteral("m4"), c, at(4)));
    store->flush();
    EXPECT_EQ(idsOf(store->channelMessages(c)),
              (QStringList{QStringLiteral("m3"), QStringLiteral("m4")}));

    // Saving, removing and saving again one message inside a single batch must end with the last
    // save and its content back.
    store->saveMessage(message(QStringLiteral("m5"), c, at(5)));
    store->removeMessage(LocalStore::channelScope(c), QStringLiteral("m5"));
    store->saveMessage(message(QStringLiteral("m5"), c, at(5), QStringLiteral("back")));
    store->flush();
    const QList<Message> now = store->channelMessages(c);
    ASSERT_EQ(idsOf(now),
              (QStringList{QStringLiteral("m3"), QStringLiteral("m4"), QStringLiteral("m5")}));
    EXPECT_EQ(now.last().content, QStringLiteral("back"));
}

TEST_F(LocalStoreTest, StaysWithinItsBoundDroppingTheLeastRecentlyOpened)
{
    auto store = open();
    ASSERT_TRUE(store);
    // Each message carries 1000 characters, so a channel of 200 messages is roughly 200 KB and the
    // three together lie well above the bounds set below.
    const QString body(1000, QLatin1Char('x'));
    for (const char *channel : {"old", "middle", "new"}) {
        const QString c = QString::fromLatin1(channel);
        // Marked in the order old, middle, new, so old is the least recently opened.
        store->markOpened(LocalStore::channelScope(c));
        QList<Message> page;
        for (int i = 0; i < 200; ++i) // ~200 KB per channel
            page.append(message(c + QString::number(i), c, at(i % 60) + QString::number(i), body));
        store->saveNewestMessages(c, page, true);
    }
    store->flush();
    const qint64 all = store->usedBytes();

    // Room for about two of the three channels: the one opened first goes.
    store->setMaxBytes(all * 8 / 10);
    store->flush();
    EXPECT_LE(store->usedBytes(), all * 8 / 10);
    EXPECT_TRUE(store->channelMessages(QStringLiteral("old")).isEmpty());
    EXPECT_EQ(store->channelMessages(QStringLiteral("middle")).size(), 200);
    EXPECT_EQ(store->channelMessages(QStringLiteral("new")).size(), 200);

    // Opening one again makes it the one that stays.
    store->markOpened(LocalStore::channelScope(QStringLiteral("middle")));
    // 64 KB is below even one channel's size, yet the test expects middle, now the most recently
    // opened, to keep all 200 messages while new is emptied.
    store->setMaxBytes(64 * 1024);
    store->flush();
    EXPECT_TRUE(store->channelMessages(QStringLiteral("new")).isEmpty());
    EXPECT_EQ(store->channelMessages(QStringLiteral("middle")).size(), 200);
}

TEST_F(LocalStoreTest, OutboxSurvivesARestartInOrderAndOutlivesClearing)
{
    {
        auto store = open();
        ASSERT_TRUE(store);
        // Entries are added as n1, n2, n3, and the reopened outbox is expected in that same order,
        // minus the entry that was removed.
        for (const char *nonce : {"n1", "n2", "n3"})
            ASSERT_TRUE(store->addOutgoing(
                {0, QString::fromLatin1(nonce), QStringLiteral("message"), QStringLiteral("c:c1"),
                 QByteArray("{\"content\":\"hi\"}"), QStringLiteral("2026")}));
        // A nonce is sent once: a second entry with it is refused.
        EXPECT_FALSE(store->addOutgoing(
            {0, QStringLiteral("n1"), QStringLiteral("message"), QStringLiteral("c:c1"), {}, {}}));
        ASSERT_TRUE(store->removeOutgoing(QStringLiteral("n2")));
        store->saveMessages({message(QStringLiteral("m1"), QStringLiteral("c1"), at(1))});
        // Clearing seen messages empties the channel list but must leave the outbox alone; the
        // reopened store below still holds n1 and n3.
        store->clearSeen();
        EXPECT_TRUE(store->channelMessages(QStringLiteral("c1")).isEmpty());
    }
    auto store = open();
    ASSERT_TRUE(store);
    const QList<OutboxEntry> left = store->outbox();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.at(0).nonce, QStringLiteral("n1"));
    EXPECT_EQ(left.at(1).nonce, QStringLiteral("n3"));
    EXPECT_EQ(left.at(1).payload, QByteArray("{\"content\":\"hi\"}"));
}

TEST_F(LocalStoreTest, FileAndFolderAreTheUsersAlone)
{
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->saveMessages({message(QStringLiteral("m1"), QStringLiteral("c1"), at(1))});
        store->flush();
        // The main file and its write-ahead log must both be readable and writable by the owner
        // only, with every group and other bit clear.
        for (const QString &file : {path(), path() + QStringLiteral("-wal")}) {
            ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
            EXPECT_EQ(QFile::permissions(file) & kModeBits,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                << file.toStdString();
        }
        // The folder holding the copy must not be readable by group or others.
        EXPECT_FALSE(QFileInfo(QFileInfo(path()).absolutePath()).permissions() &
                     (QFileDevice::ReadOther | QFileDevice::ReadGroup));
    }
    // A file left readable by others (an older copy, a restore) is closed up.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ReadOther);
    // Opening the store again narrows the permissions of a file it finds too open.
    ASSERT_TRUE(open());
    EXPECT_FALSE(QFile::permissions(path()) & QFileDevice::ReadOther);

    // erase removes the file together with its -wal and -shm companions.
    EXPECT_TRUE(LocalStore::erase(path()));
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(path() + QLatin1String(suffix)));
}

TEST_F(LocalStoreTest, UpgradesAnOlderFileKeepingItsContents)
{
    // The store is bypassed here, so the folder it would otherwise create is made by hand.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        // A file of the first layout, with a message in it.
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path());
            ASSERT_TRUE(db.open());
            // Lays the file out at version 1 only; a failed migration yields -1 and so fails the
            // assertion.
            ASSERT_EQ(StoreSchema::migrateTo(db, 1).valueOr(-1), 1);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Inserts one row by position into the first layout's messages table: the scope c:c1, the id
    // m1, a time and the message as JSON.
    rawExec(
        path(),
        {QStringLiteral("INSERT INTO messages VALUES('c:c1', 'm1', '%1', '%2')")
             .arg(
                 at(1),
                 QString::fromUtf8(
                     R"({"id":"m1","channel_id":"c1","author":{"id":"u1","username":"maya"},"content":"kept"})"))});
    // Opening upgrades the file to the current layout. The message written under the old layout
    // must still read back, and the outbox must accept an entry.
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->channelMessages(QStringLiteral("c1")).size(), 1);
    EXPECT_EQ(store->channelMessages(QStringLiteral("c1")).first().content, QStringLiteral("kept"));
    EXPECT_TRUE(store->addOutgoing(
        {0, QStringLiteral("n"), QStringLiteral("message"), QStringLiteral("c:c1"), {}, {}}));
}

TEST_F(LocalStoreTest, RefusesAFileOfANewerLayoutAndLeavesItAlone)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // Marks the file as one layout version ahead of the one this build knows.
    rawExec(path(),
            {QStringLiteral("CREATE TABLE future(x)"),
             QStringLiteral("PRAGMA user_version = %1").arg(StoreSchema::currentVersion() + 1)});
    auto store = LocalStore::open(path());
    ASSERT_FALSE(store.ok());
    EXPECT_TRUE(store.error().message.contains(QStringLiteral("newer version")));
    // The table is still there afterwards, so refusing the file neither changed nor replaced it.
    rawExec(path(), {QStringLiteral("SELECT * FROM future")});
}

TEST_F(LocalStoreTest, ANameOfTheAccountNeverShapesThePath)
{
    // The same hostile account name is paired with two server addresses. The path must stay under
    // /data, contain no "..", and still tell the two servers apart.
    const QString a = LocalStore::pathFor(QStringLiteral("/data"), QStringLiteral("http://x"),
                                          QStringLiteral("../../etc/passwd"));
    const QString b = LocalStore::pathFor(QStringLiteral("/data"), QStringLiteral("http://y"),
                                          QStringLiteral("../../etc/passwd"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("/data/"))) << a.toStdString();
    EXPECT_FALSE(a.contains(QStringLiteral("..")));
    EXPECT_NE(a, b);
}
