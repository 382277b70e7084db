/*
 * Tests the decoding layer: mapping wire keys to field names, which keys may be absent and the
 * defaults they take, error text that names the failing record and field, rejection of malformed
 * input, and value equality and hashing of decoded records. Most cases decode twice. `decode<T>`
 * takes a QJsonValue built by the local `json` helper, and `decodeJson<T>` takes raw bytes. Where
 * both are used, the tests require the two results or error texts to match.
 */
#include "core/Decode.h"

#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Parses text into a QJsonValue for the `decode<T>` path. A parse failure is recorded as a test
// failure, and a null QJsonValue is returned so the decode under test still runs and reports its
// own error instead of the test dereferencing a failed result.
QJsonValue json(const char *text)
{
    auto parsed = parseJsonValue(QByteArray(text));
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : QJsonValue();
}

// A minimal author object with just id and username, which is enough for `Message.author` to
// decode.
const char *kAuthor = R"({"id":"u1","username":"ann"})";

} // namespace

// --- key rule ----------------------------------------------------------------

struct KeyCase {
    // The key exactly as it arrives on the wire.
    const char *wire;
    // The field name `wireKeyToField` is expected to produce.
    const char *field;
};

class WireKeyRule : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WireKeyRule, ConvertsSnakeCaseToCamelCase)
{
    EXPECT_EQ(wireKeyToField(QString::fromUtf8(GetParam().wire)).toStdString(),
              std::string(GetParam().field));
}

// The expected results trace the rule. A letter after an underscore run inside the key is
// uppercased and the rest of that segment lowercased, so "avatar_URL" becomes "avatarUrl" and
// "a_b_c" becomes "aBC". Leading and trailing underscores are kept, as in "__channel__id__"
// becoming "__channelId__". Keys without an inner underscore, such as "USER" or "userId", pass
// through unchanged. Case mapping covers non-ASCII letters, as "élan_ÉTÉ" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireKeyRule,
    ::testing::Values(KeyCase{"position_in_category", "positionInCategory"},
                      KeyCase{"has_mine", "hasMine"}, KeyCase{"avatar_URL", "avatarUrl"},
                      KeyCase{"userId", "userId"}, KeyCase{"id", "id"}, KeyCase{"", ""},
                      KeyCase{"___", "___"}, KeyCase{"_id", "_id"}, KeyCase{"id_", "id_"},
                      KeyCase{"__channel__id__", "__channelId__"},
                      KeyCase{"Channel_ID", "channelId"}, KeyCase{"USER", "USER"},
                      KeyCase{"a_b_c", "aBC"}, KeyCase{"élan_ÉTÉ", "élanÉté"}));

// --- presence rules ------------------------------------------------------------

TEST(Decode, MessageWithoutOptionalKeysTakesTheDefaults)
{
    // Only id, channel_id and author are given, so every other Message field must come out as its
    // default: an empty string, false, 0, an empty list or a disengaged optional.
    const auto m = decode<Message>(
        json(R"({"id":"m1","channel_id":"c1","author":{"id":"u1","username":"ann"}})"));
    ASSERT_TRUE(m.ok()) << m.error().text().toStdString();
    EXPECT_EQ(m->content, QString());
    EXPECT_FALSE(m->deleted);
    EXPECT_EQ(m->createdAt, QString());
    EXPECT_EQ(m->replyCount, 0);
    EXPECT_TRUE(m->reactions.isEmpty());
    EXPECT_FALSE(m->editedAt.has_value());
    EXPECT_FALSE(m->attachment.has_value());
}

TEST(Decode, FullMessageFillsEveryFieldThroughNestedKeyConversion)
{
    // Every key, nested records included, arrives in snake_case. The unrecognised "unknown_key",
    // holding an array, must be skipped without causing an error.
    const auto m = decode<Message>(json(R"({
        "id":"m1","channel_id":"c1","content":"<p>hi</p>","edited_at":"2026-01-01T00:00:00Z",
        "deleted":true,"created_at":"2026-01-01T00:00:00Z","parent_id":"m0","reply_count":3,
        "author":{"id":"u1","username":"ann","display_name":"Ann","avatar_url":"/a.png"},
        "attachment":{"url":"/files/x","filename":"x.png","content_type":"image/png"},
        "reactions":[{"emoji":"👍","count":2,"has_mine":true}],"unknown_key":[1,2]})"));
    ASSERT_TRUE(m.ok()) << m.error().text().toStdString();
    EXPECT_EQ(m->author.displayName, QStringLiteral("Ann"));
    EXPECT_EQ(m->author.avatarUrl, QStringLiteral("/a.png"));
    EXPECT_EQ(m->attachment->contentType, QStringLiteral("image/png"));
    EXPECT_EQ(m->parentId, QStringLiteral("m0"));
    EXPECT_EQ(m->replyCount, 3);
    EXPECT_TRUE(m->deleted);
    ASSERT_EQ(m->reactions.size(), 1);
    // The braced Reaction lists emoji, count and hasMine in that order, and the comparison uses
    // Reaction's value equality.
    EXPECT_EQ(m->reactions[0], (Reaction{QStringLiteral("👍"), 2, true}));
}

// One decoding input, together with the emoji, count and hasMine values expected after defaults
// are applied.
struct ReactionCase {
    const char *json;
    const char *emoji;
    qint64 count;
    bool hasMine;
};

class ReactionDefaults : public ::testing::TestWithParam<ReactionCase> {};

TEST_P(ReactionDefaults, MissingKeysTakeTheirDefaults)
{
    const auto r = decode<Reaction>(json(GetParam().json));
    ASSERT_TRUE(r.ok()) << r.error().text().toStdString();
    EXPECT_EQ(
        *r, (Reaction{QString::fromUtf8(GetParam().emoji), GetParam().count, GetParam().hasMine}));
}

// The expected defaults are count 1, an empty emoji and hasMine false, and an explicit null counts
// as missing. The last case shows that an explicit count of 0 is kept and that the camelCase key
// "hasMine" is accepted as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReactionDefaults,
    ::testing::Values(ReactionCase{R"({"emoji":"🎉"})", "🎉", 1, false},
                      ReactionCase{"{}", "", 1, false},
                      ReactionCase{R"({"emoji":null,"count":null})", "", 1, false},
                      ReactionCase{R"({"count":0,"hasMine":true})", "", 0, true}));

TEST(Decode, ChannelKeyInEitherSpellingFillsTheField)
{
    // Both the snake_case and camelCase spellings of the key must fill channelId.
    for (const char *key : {"channel_id", "channelId"}) {
        // The object is assembled with `QString::arg`, with the key substituted for %1 and the
        // author object for %2.
        const QString text = QStringLiteral(R"({"id":"m","%1":"c9","author":%2})")
                                 .arg(QLatin1String(key), QLatin1String(kAuthor));
        const auto m = decode<Message>(json(text.toUtf8().constData()));
        ASSERT_TRUE(m.ok()) << key;
        EXPECT_EQ(m->channelId, QStringLiteral("c9")) << key;
    }
}

// --- errors name the record and the field ---------------------------------------

struct ErrorCase {
    const char *name;
    std::function<QString(const char *)> decodeText; // empty on success
    const char *json;
    const char *expected; // "" when decoding must succeed
};

// Decodes through both entry points (a QJsonValue, and raw bytes through the
// light tree) and insists that they agree.
template <class T> std::function<QString(const char *)> errorOf()
{
    // Decodes through both entry points and returns the QJsonValue path's error text, or an empty
    // string on success. That empty string is what the "" expectation in an ErrorCase matches.
    return [](const char *text) {
        const auto fromValue = decode<T>(json(text));
        const auto fromBytes = decodeJson<T>(QByteArray(text));
        const QString a = fromValue.ok() ? QString() : fromValue.error().text();
        const QString b = fromBytes.ok() ? QString() : fromBytes.error().text();
        // A mismatch between the two paths is reported here, but the returned text still lets the
        // expected-message check run.
        EXPECT_EQ(a.toStdString(), b.toStdString()) << text;
        return a;
    };
}

class DecodeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeErrors, NameRecordAndField)
{
    const auto &c = GetParam();
    // Success is checked the same way as failure, as a match against "".
    EXPECT_EQ(c.decodeText(c.json).toStdString(), std::string(c.expected));
}

const char *kChannel =
    R"({"id":"c","server_id":"s","name":"n","type":"text","position":1,"position_in_category":0)";

// The expected texts give the format: the record name, then a dotted path of field names with
// [index] for list elements, then ": missing" or ": expected a …". A null required record counts
// as missing, while a null optional string is accepted. An integral double such as 2.0 is accepted
// as an integer, but 2.5 and 1e30 are not. For a top-level list, the path starts with the
// element's record name, as in "Message[1]". The final lambda names each generated test after the
// case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeErrors,
    ::testing::Values(
        ErrorCase{"MessageNoAuthor", errorOf<Message>(), R"({"id":"m","channel_id":"c"})",
                  "Message.author: missing"},
        ErrorCase{"MessageNullAuthor", errorOf<Message>(),
                  R"({"id":"m","channel_id":"c","author":null})", "Message.author: missing"},
        ErrorCase{"NestedField", errorOf<Message>(),
                  R"({"id":"m","channel_id":"c","author":{"id":"u"}})",
                  "Message.author.username: missing"},
        ErrorCase{"ListElement", errorOf<Message>(),
                  R"({"id":"m","channel_id":"c","author":{"id":"u","username":"a"},
                      "reactions":[{"emoji":"a"},{"count":1.5}]})",
                  "Message.reactions[1].count: expected an integer"},
        ErrorCase{"WrongType", errorOf<Message>(), R"({"id":7,"channel_id":"c"})",
                  "Message.id: expected a string"},
        ErrorCase{"NotAnObject", errorOf<Message>(), R"([1])", "Message: expected an object"},
        ErrorCase{"DMWithoutDeleted", errorOf<DMMessage>(),
                  R"({"id":"d","conversation_id":"c","author":{"id":"u","username":"a"},
                      "content":"x","created_at":"t"})",
                  "DMMessage.deleted: missing"},
        ErrorCase{"DMComplete", errorOf<DMMessage>(),
                  R"({"id":"d","conversation_id":"c","author":{"id":"u","username":"a"},
                      "content":"x","created_at":"t","deleted":false})",
                  ""},
        ErrorCase{"TopicNull", errorOf<Channel>(),
                  R"({"id":"c","server_id":"s","name":"n","type":"text","position":1,
                      "position_in_category":0,"topic":null})",
                  ""},
        ErrorCase{"TopicNumber", errorOf<Channel>(),
                  R"({"id":"c","server_id":"s","name":"n","type":"text","position":1,
                      "position_in_category":0,"topic":5})",
                  "Channel.topic: expected a string"},
        ErrorCase{"IntegralDoubleAccepted", errorOf<Channel>(),
                  R"({"id":"c","server_id":"s","name":"n","type":"text","position":2.0,
                      "position_in_category":0})",
                  ""},
        ErrorCase{"FractionRejected", errorOf<Channel>(),
                  R"({"id":"c","server_id":"s","name":"n","type":"text","position":2.5,
                      "position_in_category":0})",
                  "Channel.position: expected an integer"},
        ErrorCase{"TooBigForInt64", errorOf<Channel>(),
                  R"({"id":"c","server_id":"s","name":"n","type":"text","position":1e30,
                      "position_in_category":0})",
                  "Channel.position: expected an integer"},
        ErrorCase{"BoolAsString", errorOf<Reaction>(), R"({"has_mine":"yes"})",
                  "Reaction.hasMine: expected a boolean"},
        ErrorCase{"OneBadElementFailsTheList", errorOf<QList<Message>>(),
                  R"([{"id":"a","channel_id":"c","author":{"id":"u","username":"a"}},
                      {"id":"b","channel_id":"c"}])",
                  "Message[1].author: missing"},
        ErrorCase{"ServerDetailWithoutServer", errorOf<ServerDetail>(),
                  R"({"channels":[],"categories":[],"members":[]})", ""},
        ErrorCase{"ServerDetailWithoutMembers", errorOf<ServerDetail>(),
                  R"({"channels":[],"categories":[]})", "ServerDetail.members: missing"},
        ErrorCase{"ReactionEventNeedsList", errorOf<ReactionUpdatedEvent>(),
                  R"({"message_id":"m","channel_id":"c"})",
                  "ReactionUpdatedEvent.reactions: missing"},
        ErrorCase{"UploadedFileSize", errorOf<UploadedFile>(),
                  R"({"url":"u","filename":"f","content_type":"t","size_bytes":"3"})",
                  "UploadedFile.sizeBytes: expected an integer"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Decode, BytesAndValuesDecodeAlike)
{
    // The text exercises string escapes, a surrogate pair, an exponent number, mixed-case and
    // camelCase keys, a null optional string, an empty reaction object and a deeply nested unknown
    // key. All of these must decode identically from bytes and from a QJsonValue.
    const char *text = R"({
        "id":"m1","Channel_ID":"c1","content":"<p>a \"q\" \\ \u00e9 \ud83d\ude00\n</p>",
        "reply_count":1e2,"deleted":false,"created_at":"t",
        "author":{"id":"u1","username":"ann","avatar_URL":"/a.png","display_name":null},
        "attachment":{"url":"/f","filename":"f","contentType":"x"},
        "reactions":[{"emoji":"👍","count":-3,"has_mine":true},{}],"extra":{"deep":[1,2,{}]}})";
    const auto fromValue = decode<Message>(json(text));
    const auto fromBytes = decodeJson<Message>(QByteArray(text));
    ASSERT_TRUE(fromValue.ok()) << fromValue.error().text().toStdString();
    ASSERT_TRUE(fromBytes.ok()) << fromBytes.error().text().toStdString();
    EXPECT_EQ(*fromValue, *fromBytes);
    EXPECT_EQ(fromBytes->content, QStringLiteral("<p>a \"q\" \\ é 😀\n</p>"));
    EXPECT_EQ(fromBytes->channelId, QStringLiteral("c1"));
    // "1e2" is an integral double, so it is accepted as the integer 100.
    EXPECT_EQ(fromBytes->replyCount, 100);
    EXPECT_EQ(fromBytes->author.avatarUrl, QStringLiteral("/a.png"));
    EXPECT_EQ(fromBytes->reactions.size(), 2);
}

TEST(Decode, SnakeCaseWinsOverCamelCaseOnBothPaths)
{
    const char *text = R"({"id":"m","channel_id":"snake","channelId":"camel",
                           "author":{"id":"u","username":"a"}})";
    // With both spellings present, the snake_case value wins on the QJsonValue path.
    EXPECT_EQ(decode<Message>(json(text))->channelId, QStringLiteral("snake"));
    // The bytes path must choose the same way, here called with a plain C string.
    EXPECT_EQ(decodeJson<Message>(text)->channelId, QStringLiteral("snake"));
}

struct RepeatedKeyCase {
    const char *name;
    const char *text;
    const char *channelId;
};

class RepeatedKey : public ::testing::TestWithParam<RepeatedKeyCase> {};

// A key given twice resolves alike on both paths: the later one wins, as
// with the standard parser.
TEST_P(RepeatedKey, LastOneWinsOnBothPaths)
{
    // Each case expects the same channelId on both paths.
    const RepeatedKeyCase &c = GetParam();
    const auto fromValue = decode<Message>(json(c.text));
    const auto fromBytes = decodeJson<Message>(QByteArray(c.text));
    ASSERT_TRUE(fromValue.ok()) << fromValue.error().text().toStdString();
    ASSERT_TRUE(fromBytes.ok()) << fromBytes.error().text().toStdString();
    EXPECT_EQ(fromValue->channelId, QString::fromUtf8(c.channelId));
    EXPECT_EQ(fromBytes->channelId, QString::fromUtf8(c.channelId));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedKey,
    ::testing::Values(
        RepeatedKeyCase{"SameSpelling",
                        R"({"id":"m","channel_id":"first","author":{"id":"u","username":"a"},
                            "channel_id":"last"})",
                        "last"},
        RepeatedKeyCase{"ThreeTimes",
                        R"({"channelId":"a","id":"m","channelId":"b","channelId":"c",
                            "author":{"id":"u","username":"a"}})",
                        "c"},
        // Between two spellings the snake_case one still wins, whatever the order.
        RepeatedKeyCase{"SnakeBeforeRepeatedCamel",
                        R"({"id":"m","channel_id":"snake","channelId":"camel1",
                            "channelId":"camel2","author":{"id":"u","username":"a"}})",
                        "snake"}),
    [](const auto &info) { return std::string(info.param.name); });

class MalformedJson : public ::testing::TestWithParam<const char *> {};

// Each input must be rejected by the standard parser and by the bytes decoder alike.
TEST_P(MalformedJson, IsNotJsonOnBothPaths)
{
    const QByteArray text(GetParam());
    EXPECT_FALSE(parseJsonValue(text).ok()) << GetParam();
    const auto r = decodeJson<std::optional<QList<QString>>>(text);
    ASSERT_FALSE(r.ok()) << GetParam();
    // The expected text names "String", not "List" or the optional wrapper.
    EXPECT_EQ(r.error().text(), QStringLiteral("String: not JSON"));
}

// Covered inputs: empty input, a trailing comma, a leading zero, trailing garbage, a missing
// colon, a bad literal, an unterminated string, a bare minus, an exponent without digits, a
// non-string key, and a long run of unclosed brackets.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedJson,
                         ::testing::Values("", "[1,]", "[01]", "[1] x", "{\"a\" 1}", "[tru]",
                                           "[\"open", "[-]", "[1e]", "{1:2}",
                                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                                           "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["));

TEST(Decode, DeepNestingIsRefusedNotFollowed)
{
    // The input is 100000 nested empty arrays. Decoding must end with an error, and the test only
    // finishes if that happens without the process crashing first.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_FALSE(decodeJson<QList<QString>>(deep).ok());
}

TEST(Decode, Int64IsExact)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The count must therefore
    // be read as a 64-bit integer, not through a double.
    const auto r = decode<Reaction>(json(R"({"count":9007199254740993})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->count, Q_INT64_C(9007199254740993));
}

// --- null-able bare lists and records -------------------------------------------

TEST(Decode, NullListIsAbsentAndEmptyListIsEmpty)
{
    // A null top level gives a disengaged optional, while "[]" further down gives an engaged empty
    // list.
    const auto none = decode<std::optional<QList<QString>>>(json("null"));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    const auto empty = decode<std::optional<QList<QString>>>(json("[]"));
    ASSERT_TRUE(empty.ok());
    ASSERT_TRUE(empty->has_value());
    EXPECT_TRUE((*empty)->isEmpty());

    // List elements that are records still get the snake_case key conversion.
    const auto principals = decode<std::optional<QList<AccessPrincipal>>>(
        json(R"([{"principal_type":"group","principal_id":"g1"}])"));
    ASSERT_TRUE(principals.ok());
    EXPECT_EQ(principals->value(),
              (QList<AccessPrincipal>{{QStringLiteral("group"), QStringLiteral("g1")}}));

    // A single non-string element fails the whole list.
    EXPECT_FALSE((decode<std::optional<QList<QString>>>(json(R"(["a",1])")).ok()));
}

TEST(Decode, NullInviteIsNoInvite)
{
    // A null top level gives no Invite rather than an error, and an object gives one with its code
    // filled.
    const auto none = decodeJson<std::optional<Invite>>("null");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    const auto some = decodeJson<std::optional<Invite>>(R"({"code":"abc"})");
    ASSERT_TRUE(some.ok());
    EXPECT_EQ((*some)->code, QStringLiteral("abc"));
}

TEST(Decode, BytesThatAreNotJsonFailWithTheRecordName)
{
    // Even when parsing fails, the error is prefixed with the requested record's name.
    const auto r = decodeJson<Profile>("<html>");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), QStringLiteral("Profile: not JSON"));
}

// --- equality and hashing ---------------------------------------------------------

TEST(WireEquality, SameIdentityDifferentFieldIsUnequal)
{
    // A Member holding "u1" as its identity, with two fields left default and status last.
    Member a{QStringLiteral("u1"),     QStringLiteral("ann"),   {}, {},
             QStringLiteral("member"), QStringLiteral("online")};
    Member b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(a.identity(), QStringLiteral("u1"));
    b.status = QStringLiteral("away");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.identity(), b.identity());
    // Equality and hashing cover every field, not just identity, so a QSet keeps both members even
    // though they share "u1".
    EXPECT_EQ(QSet<Member>({a, b}).size(), 2);
}

TEST(WireEquality, NestedRecordsTakePartInEquality)
{
    // Builds Messages that differ only in the emoji of one nested Reaction.
    const auto make = [](const char *emoji) {
        Message m;
        m.id = QStringLiteral("m1");
        m.reactions = {Reaction{QString::fromUtf8(emoji), 1, false}};
        return m;
    };
    EXPECT_EQ(make("a"), make("a"));
    EXPECT_NE(make("a"), make("b"));
    EXPECT_EQ(qHash(make("a")), qHash(make("a")));
    // Changing only the nested emoji must also change the hash.
    EXPECT_NE(qHash(make("a")), qHash(make("b")));

    DMConversation c1{QStringLiteral("d"), Author{QStringLiteral("u"), QStringLiteral("n"), {}, {}},
                      QStringLiteral("t"), std::nullopt};
    DMConversation c2 = c1;
    // An engaged but default-constructed DMMessage must compare unequal to std::nullopt.
    c2.lastMessage = DMMessage{};
    EXPECT_NE(c1, c2);
}
