/*
 * Checks the small helpers behind the app state: which channel opens by default, how text is
 * percent-encoded for a query value or a path segment, how avatar and file paths become full URLs,
 * who counts as owner or admin, and how the local echo of an unsent message is built. Each test
 * builds a `StateFixture`, which supplies `state` and a `signedIn` flag. The tests flip that flag
 * to show that the same calls answer differently once nobody is signed in.
 */
#include "StateFixture.h"
#include "state/ChannelOrder.h"
#include "state/UrlEncoding.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Voice channels are skipped even when they sort first. Of the rest, "General" and "random" share
// position 0 and compare g < r ignoring case, and "alpha" at position 1 comes after both, so the
// default is "g". `firstTextChannel` gives "r", the first text channel in list order with no
// sorting.
TEST(DefaultChannel, SortsByPositionThenNameIgnoringCase)
{
    const QList<Channel> channels = {
        StateFixture::channel("v", "aaa-voice", 0, QStringLiteral("voice")),
        StateFixture::channel("r", "random", 0), StateFixture::channel("a", "alpha", 1),
        StateFixture::channel("g", "General", 0)};
    EXPECT_EQ(defaultChannel(channels)->id, QStringLiteral("g"));
    EXPECT_EQ(firstTextChannel(channels)->id, QStringLiteral("r"));
}

// With only voice channels there is nothing to open, so both helpers return an empty optional
// rather than falling back to a voice channel.
TEST(DefaultChannel, NoneWithoutTextChannels)
{
    const QList<Channel> voiceOnly = {
        StateFixture::channel("v", "talk", 0, QStringLiteral("voice"))};
    EXPECT_FALSE(defaultChannel(voiceOnly).has_value());
    EXPECT_FALSE(firstTextChannel(voiceOnly).has_value());
}

// "same" and "Same" are equal under a case-insensitive compare at the same position. The earlier
// entry, "1", must win, so the ordering has to be stable.
TEST(DefaultChannel, EqualKeysKeepServerOrder)
{
    const QList<Channel> channels = {StateFixture::channel("1", "same", 0),
                                     StateFixture::channel("2", "Same", 0)};
    EXPECT_EQ(defaultChannel(channels)->id, QStringLiteral("1"));
}

// `name` becomes the test's suffix, `input` is the raw UTF-16 text and `query` is the exact
// expected encoding.
struct EncodingCase {
    const char *name;
    const char16_t *input;
    const char *query;
};

class QueryEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(QueryEncoding, KeepsTheQueryCharacterSet)
{
    // Converting both sides to `std::string` makes a failure print the two encodings readably.
    EXPECT_EQ(UrlEncoding::queryValue(QString::fromUtf16(GetParam().input)).toStdString(),
              std::string(GetParam().query));
}

// '=' and '?' stay literal inside a value, while '&' and '+' are encoded. 'é' becomes its two
// UTF-8 bytes C3 A9, written in upper-case hex.
const EncodingCase kEncodings[] = {
    {"Space", u"a b", "a%20b"},
    {"ValueDelimitersKept", u"b=c?e", "b=c?e"},
    {"AmpersandAndPlusEncoded", u"R&D C++", "R%26D%20C%2B%2B"},
    {"KeptPunctuation", u"!$'()*,-./:;@_~", "!$'()*,-./:;@_~"},
    {"Encoded", u"#%\"<>[]^`{|}\\", "%23%25%22%3C%3E%5B%5D%5E%60%7B%7C%7D%5C"},
    {"Utf8UpperCaseHex", u"é", "%C3%A9"},
};

// Google Test accepts only letters, digits and underscores in generated names, which is why each
// case name is written as a bare identifier.
INSTANTIATE_TEST_SUITE_P(Values, QueryEncoding, ::testing::ValuesIn(kEncodings),
                         [](const auto &info) { return std::string(info.param.name); });

// '/', '?', '=' and '#' are encoded, so a value such as "../users/me" stays one segment and cannot
// add a query or fragment. Unreserved characters, including '.', pass through unchanged.
TEST(PathSegment, IdentifiersCannotLeaveTheirSegment)
{
    EXPECT_EQ(UrlEncoding::pathSegment(QStringLiteral("../users/me?x=1#f")),
              QStringLiteral("..%2Fusers%2Fme%3Fx%3D1%23f"));
    EXPECT_EQ(UrlEncoding::pathSegment(QStringLiteral("9b2c-AF_~.")), QStringLiteral("9b2c-AF_~."));
}

// A missing or empty path gives no URL. A relative path is joined onto the fixture's server base
// with its port, and an absolute URL comes back untouched.
TEST(Addresses, AvatarUrl)
{
    StateFixture f;
    EXPECT_FALSE(f.state->avatarURL(std::nullopt).has_value());
    EXPECT_FALSE(f.state->avatarURL(QString()).has_value());
    EXPECT_EQ(f.state->avatarURL(QStringLiteral("/avatars/a.png"))->toString(),
              QStringLiteral("http://chat.example.com:8765/avatars/a.png"));
    EXPECT_EQ(f.state->avatarURL(QStringLiteral("https://cdn.example.org/x.png"))->toString(),
              QStringLiteral("https://cdn.example.org/x.png"));
}

// Any path is joined onto the base, not only paths under /files, and a query string is kept as it
// is.
TEST(Addresses, FileUrlIsTheAddressAlone)
{
    StateFixture f;
    EXPECT_EQ(f.state->fileURL(QStringLiteral("/files/ab/c.png"))->toString(),
              QStringLiteral("http://chat.example.com:8765/files/ab/c.png"));
    EXPECT_EQ(f.state->fileURL(QStringLiteral("/files/c.png?size=2"))->toString(),
              QStringLiteral("http://chat.example.com:8765/files/c.png?size=2"));
    EXPECT_EQ(f.state->fileURL(QStringLiteral("/avatars/a.png"))->toString(),
              QStringLiteral("http://chat.example.com:8765/avatars/a.png"));
    // Signed out, the path is returned unresolved instead of being joined onto the server base.
    f.signedIn = false;
    EXPECT_EQ(f.state->fileURL(QStringLiteral("/files/c.png"))->toString(),
              QStringLiteral("/files/c.png"));
}

// Admin rights come from the summary's role. Ownership comes from the detail's `ownerId` matching
// the signed-in user ("me"). Signing out clears both.
TEST(OwnerOrAdmin, RoleOrOwnership)
{
    StateFixture f;
    EXPECT_FALSE(f.state->isOwnerOrAdmin());
    Server summary{QStringLiteral("s1"), QStringLiteral("W"), std::nullopt, QStringLiteral("zed"),
                   QStringLiteral("admin")};
    f.state->setServerForTesting(summary, std::nullopt);
    EXPECT_TRUE(f.state->isOwnerOrAdmin());
    summary.role = QStringLiteral("member");
    f.state->setServerForTesting(summary, std::nullopt);
    EXPECT_FALSE(f.state->isOwnerOrAdmin());
    ServerDetail detail;
    detail.server = summary;
    detail.server->ownerId = QStringLiteral("me");
    f.state->setServerForTesting(summary, detail);
    EXPECT_TRUE(f.state->isOwnerOrAdmin()) << "the signed-in user owns the workspace";
    f.signedIn = false;
    EXPECT_FALSE(f.state->isOwnerOrAdmin());
}

// The echo's id is "pending-" followed by an upper-case UUID. Author fields come from the
// signed-in user.
TEST(PendingMessage, BuildsTheLocalEcho)
{
    StateFixture f;
    const UploadedFile file{QStringLiteral("/files/x.png"), QStringLiteral("x.png"),
                            QStringLiteral("image/png"), 3};
    const Message m = f.state->pendingMessage(QStringLiteral("<p>hi</p>"), QStringLiteral("c1"),
                                              QStringLiteral("p1"), file);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(
                        "^pending-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(m.id)
                    .hasMatch())
        << m.id.toStdString();
    EXPECT_EQ(m.createdAt, QStringLiteral("2026-12-13T09:30:15Z"));
    EXPECT_EQ(m.author, (Author{QStringLiteral("me"), QStringLiteral("meuser"),
                                QStringLiteral("Me Myself"), std::nullopt}));
    EXPECT_EQ(m.content, QStringLiteral("<p>hi</p>"));
    EXPECT_EQ(m.parentId, QStringLiteral("p1"));
    // The attachment keeps URL, file name and content type; the size (3) is not carried over.
    EXPECT_EQ(m.attachment, (Attachment{file.url, file.filename, file.contentType}));
    EXPECT_FALSE(m.deleted);
    // Even identical empty inputs get distinct ids.
    EXPECT_NE(f.state->pendingMessage({}, {}, {}, {}).id,
              f.state->pendingMessage({}, {}, {}, {}).id);

    // Without a signed-in user the author has an empty id and the username "You".
    f.signedIn = false;
    const Message anonymous = f.state->pendingMessage(QStringLiteral("x"), QStringLiteral("c1"),
                                                      std::nullopt, std::nullopt);
    EXPECT_EQ(anonymous.author,
              (Author{QString(), QStringLiteral("You"), std::nullopt, std::nullopt}));
    EXPECT_FALSE(anonymous.attachment.has_value());
}

} // namespace
