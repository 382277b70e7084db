/*
 * Checks that StoreRecords::encode and the service's decodeJson agree. Every record type the copy
 * writes is encoded, decoded again and compared with the original. Each type is tried with its
 * optional parts set and with them left empty, so both present and absent values must survive the
 * trip through JSON.
 */
#include "store/StoreRecords.h"
#include "core/Decode.h"

#include <gtest/gtest.h>

namespace {

// An author with every field set; the display name holds markup, so escaping inside a nested
// object is exercised.
Author fullAuthor()
{
    return {QStringLiteral("u1"), QStringLiteral("maya"), QStringLiteral("Maya <b>K</b>"),
            QStringLiteral("/files/a.png")};
}

// If decoding fails, the decoder's error and the encoded JSON are printed. If the decoded record
// differs, the JSON is printed alongside the mismatch.
template <class T> void expectRoundTrip(const T &record)
{
    const QByteArray json = StoreRecords::encode(record);
    auto back = decodeJson<T>(json);
    ASSERT_TRUE(back.ok()) << back.error().text().toStdString() << "\n" << json.toStdString();
    EXPECT_EQ(back.value(), record) << json.toStdString();
}

} // namespace

// Every field the copy writes must come back through the service's decoder
// unchanged, with and without the optional parts.
TEST(StoreRecords, MessagesComeBackAsWritten)
{
    // Content with markup, quotes and a non-ASCII letter, an attachment whose name has a space,
    // and two emoji reactions exercise string escaping and nested arrays.
    Message full{QStringLiteral("m1"),
                 QStringLiteral("c1"),
                 fullAuthor(),
                 QStringLiteral("<p>hi \"there\" é</p>"),
                 QStringLiteral("2026-12-14T10:00:01Z"),
                 true,
                 QStringLiteral("2026-12-14T10:00:00Z"),
                 QStringLiteral("m0"),
                 3,
                 Attachment{QStringLiteral("/files/x"), QStringLiteral("a b.pdf"),
                            QStringLiteral("application/pdf")},
                 {Reaction{QStringLiteral("👍"), 2, true}, Reaction{QStringLiteral("🎉"), 1, false}}};
    expectRoundTrip(full);
    // Only id, channel and author are set, so every other field keeps its default and must decode
    // to that same default.
    Message bare;
    bare.id = QStringLiteral("m2");
    bare.channelId = QStringLiteral("c1");
    bare.author = {QStringLiteral("u2"), QStringLiteral("leo"), std::nullopt, std::nullopt};
    expectRoundTrip(bare);

    DMMessage dm{QStringLiteral("d1"),   QStringLiteral("k1"), fullAuthor(),
                 QStringLiteral("yo"),   std::nullopt,         false,
                 QStringLiteral("2026"), std::nullopt};
    expectRoundTrip(dm);
    // Tried with and without the nested direct message, so both a present object and a missing one
    // must round-trip.
    expectRoundTrip(DMConversation{QStringLiteral("k1"), fullAuthor(), QStringLiteral("2026"), dm});
    expectRoundTrip(
        DMConversation{QStringLiteral("k2"), fullAuthor(), QStringLiteral("2026"), std::nullopt});
}

TEST(StoreRecords, WorkspacesComeBackAsWritten)
{
    const Server server{QStringLiteral("s1"), QStringLiteral("Team"), QStringLiteral("/i.png"),
                        QStringLiteral("u1"), QStringLiteral("admin")};
    expectRoundTrip(server);
    // Two of the five fields are left empty here.
    expectRoundTrip(Server{QStringLiteral("s2"), QStringLiteral("Bare"), std::nullopt,
                           QStringLiteral("u1"), std::nullopt});

    ServerDetail detail;
    detail.server = server;
    detail.channels = {Channel{QStringLiteral("c1"), QStringLiteral("s1"),
                               QStringLiteral("general"), QStringLiteral("text"), 0,
                               QStringLiteral("topic"), QStringLiteral("k1"), 2},
                       Channel{QStringLiteral("c2"), QStringLiteral("s1"), QStringLiteral("Lounge"),
                               QStringLiteral("voice"), 1, std::nullopt, std::nullopt, 0}};
    detail.categories = {
        ChannelCategory{QStringLiteral("k1"), QStringLiteral("s1"), QStringLiteral("Work"), 4}};
    detail.members = {Member{QStringLiteral("u1"), QStringLiteral("maya"), QStringLiteral("Maya"),
                             std::nullopt, QStringLiteral("owner"), QStringLiteral("away")}};
    // The detail is compared part by part, so a failure names which of server, channels,
    // categories or members differs.
    const QByteArray json = StoreRecords::encode(detail);
    auto back = decodeJson<ServerDetail>(json);
    ASSERT_TRUE(back.ok()) << back.error().text().toStdString();
    EXPECT_EQ(back->server, detail.server);
    EXPECT_EQ(back->channels, detail.channels);
    EXPECT_EQ(back->categories, detail.categories);
    EXPECT_EQ(back->members, detail.members);
}
