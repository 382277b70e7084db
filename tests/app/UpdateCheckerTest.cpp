/*
 * Checks UpdateChecker's version comparison and download-address rules as pure functions, then
 * runs check() against a TinyHttpServer feed on loopback. The FeedCheck fixture serves a JSON body
 * at one path, builds a checker for that address and a local version, and waits for the checked
 * signal. Each test then reads availableVersion and downloadURL and, where it matters, how many
 * requests reached the server. Bad answers are expected to leave both values empty and the
 * version-changed signal silent.
 */
#include "app/UpdateChecker.h"

#include "TinyHttpServer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char *local;
    const char *remote;
    bool offered;
};

class VersionComparison : public ::testing::TestWithParam<VersionCase> {};

// isNewer takes the feed's version first and the local one second.
TEST_P(VersionComparison, OffersOnlyStrictlyNewer)
{
    const VersionCase &c = GetParam();
    EXPECT_EQ(UpdateChecker::isNewer(QString::fromUtf8(c.remote), QString::fromUtf8(c.local)),
              c.offered)
        << "local " << c.local << ", feed " << c.remote;
}

// Traced: "3.0.70-beta" keeps only [3,0], below [3,0,70]; "3.1.x" gives [3,1], above it; "3..0.71"
// and "+3.0.71" both give [3,0,71]; and "3.0" against "3.0.0" shows that with an equal prefix the
// longer list is the newer one.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionComparison,
    ::testing::Values(VersionCase{"3.0.69", "3.0.70", true}, VersionCase{"3.0.70", "3.0.70", false},
                      VersionCase{"3.0.70", "3.0.7", false}, VersionCase{"3.0", "3.0.0", true},
                      VersionCase{"3.0.0", "3.0", false},
                      VersionCase{"3.0.70", "3.0.70-beta", false},
                      VersionCase{"3.0.70", "3.1.x", true}, VersionCase{"0.0.0", "0.0.1", true},
                      VersionCase{"0.0.0", "3.0.70", true}, VersionCase{"3.0.70", "3..0.71", true},
                      VersionCase{"3.0.70", "+3.0.71", true},
                      VersionCase{"3.0.70", "3.-1.99", false},
                      // Equal lists but different texts: not newer.
                      VersionCase{"3.0.70", "3.0.070", false},
                      // A part too large for 64 bits is no number.
                      VersionCase{"3.0.70", "3.0.99999999999999999999", false}));

// A leading space makes " 3" non-numeric, so only [1] is left; empty parts are skipped and signs
// are read.
TEST(VersionParts, DropsNonNumericPartsInsteadOfZeroing)
{
    EXPECT_EQ(UpdateChecker::numericParts(QStringLiteral("3.1.x")), (QList<qint64>{3, 1}));
    EXPECT_EQ(UpdateChecker::numericParts(QStringLiteral(" 3.1")), (QList<qint64>{1}));
    EXPECT_EQ(UpdateChecker::numericParts(QStringLiteral("..-2.+4.")), (QList<qint64>{-2, 4}));
}

// Only http and https open, in any letter case; an empty URL does not.
TEST(DownloadAddress, OnlyWebAddressesOpen)
{
    EXPECT_TRUE(
        UpdateChecker::isOpenable(QUrl(QStringLiteral("https://example.com/Corvalen.dmg"))));
    EXPECT_TRUE(UpdateChecker::isOpenable(QUrl(QStringLiteral("HTTP://example.com/x"))));
    EXPECT_FALSE(UpdateChecker::isOpenable(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(UpdateChecker::isOpenable(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_FALSE(UpdateChecker::isOpenable(QUrl(QStringLiteral("smb://host/share"))));
    EXPECT_FALSE(UpdateChecker::isOpenable(QUrl()));
}

// check() against a real feed on a loopback port.
class FeedCheck : public ::testing::Test {
protected:
    static constexpr const char *kPath = "/releases/v3/macos.json";

    void serve(int status, const QByteArray &body, const QByteArray &type = "application/json")
    {
        server.set(QString::fromLatin1(kPath), {status, type, body, false});
    }

    // Counting first catches a checked signal sent inside check() itself; the ASSERT returns from
    // this helper only, so the calling test still runs on.
    void check(UpdateChecker &checker)
    {
        QSignalSpy done(&checker, &UpdateChecker::checked);
        checker.check();
        ASSERT_TRUE(done.count() > 0 || done.wait(5000));
    }

    TinyHttpServer server;
};

// An unrelated field such as a numeric notes does not stop the feed from being read.
TEST_F(FeedCheck, NewerVersionIsPublishedWithItsAddress)
{
    serve(
        200,
        R"({"version":"3.0.70","url":"https://downloads.example.com/Corvalen-3.0.70.dmg","notes":1})");
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.69"));
    QSignalSpy versionSpy(&checker, &UpdateChecker::availableVersionChanged);
    check(checker);
    EXPECT_EQ(checker.availableVersion(), QStringLiteral("3.0.70"));
    EXPECT_EQ(checker.downloadURL(),
              QUrl(QStringLiteral("https://downloads.example.com/Corvalen-3.0.70.dmg")));
    EXPECT_EQ(versionSpy.count(), 1);
    // One check makes exactly one request.
    EXPECT_EQ(server.requests(QString::fromLatin1(kPath)), 1);
}

TEST_F(FeedCheck, VersionWithoutUrlLeavesAddressAbsent)
{
    serve(200, R"({"version":"3.0.71"})");
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.70"));
    check(checker);
    EXPECT_EQ(checker.availableVersion(), QStringLiteral("3.0.71"));
    EXPECT_TRUE(checker.downloadURL().isEmpty());
}

// Equal to the local version, so neither value is set.
TEST_F(FeedCheck, SameVersionIsNotOffered)
{
    serve(200, R"({"version":"3.0.70","url":"https://x.example/a"})");
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.70"));
    check(checker);
    EXPECT_TRUE(checker.availableVersion().isEmpty());
    EXPECT_TRUE(checker.downloadURL().isEmpty());
}

struct BadFeed {
    const char *name;
    int status;
    const char *body;
    const char *type;
};

// Reuses the FeedCheck server and helpers with one bad feed per instance.
class BadFeedCheck : public FeedCheck, public ::testing::WithParamInterface<BadFeed> {};

TEST_P(BadFeedCheck, ChangesNothing)
{
    const BadFeed &c = GetParam();
    serve(c.status, c.body, c.type);
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.69"));
    QSignalSpy versionSpy(&checker, &UpdateChecker::availableVersionChanged);
    check(checker);
    EXPECT_TRUE(checker.availableVersion().isEmpty());
    EXPECT_TRUE(checker.downloadURL().isEmpty());
    EXPECT_EQ(versionSpy.count(), 0);
    EXPECT_EQ(server.requests(QString::fromLatin1(kPath)), 1);
}

// Only a 200 answer is read: 201 and 304 are ignored like 500, and a 200 still fails without a
// JSON object holding a string version.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFeedCheck,
    ::testing::Values(BadFeed{"NotModified", 304, "", "application/json"},
                      BadFeed{"ServerError", 500, R"({"version":"9.9.9"})", "application/json"},
                      BadFeed{"Created", 201, R"({"version":"9.9.9"})", "application/json"},
                      BadFeed{"Html", 200, "<html><body>9.9.9</body></html>", "text/html"},
                      BadFeed{"EmptyObject", 200, "{}", "application/json"},
                      BadFeed{"Array", 200, R"(["9.9.9"])", "application/json"},
                      BadFeed{"NumericVersion", 200, R"({"version":9.9})", "application/json"},
                      BadFeed{"NoVersion", 200, R"({"url":"https://x.example"})",
                              "application/json"}),
    [](const auto &info) { return std::string(info.param.name); });

// The second feed's url is a number, not a string: the version moves to 3.0.71 while the address
// from the first feed stays.
TEST_F(FeedCheck, LaterFeedWithoutUrlKeepsEarlierAddress)
{
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.69"));
    serve(200, R"({"version":"3.0.70","url":"https://x.example/3.0.70"})");
    check(checker);
    serve(200, R"({"version":"3.0.71","url":5})");
    check(checker);
    EXPECT_EQ(checker.availableVersion(), QStringLiteral("3.0.71"));
    EXPECT_EQ(checker.downloadURL(), QUrl(QStringLiteral("https://x.example/3.0.70")));
}

TEST_F(FeedCheck, UnparsableUrlLeavesAddressAbsent)
{
    // A space in the host and a bad escape make the address unparsable; openDownload then refuses
    // too.
    serve(200, R"({"version":"3.0.70","url":"http://exa mple.com/%zz"})");
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.69"));
    check(checker);
    EXPECT_EQ(checker.availableVersion(), QStringLiteral("3.0.70"));
    EXPECT_TRUE(checker.downloadURL().isEmpty());
    EXPECT_FALSE(checker.openDownload());
}

TEST_F(FeedCheck, SilentFeedTimesOut)
{
    server.set(QString::fromLatin1(kPath), {200, "application/json", {}, true});
    UpdateChecker checker(server.url(QString::fromLatin1(kPath)), QStringLiteral("3.0.69"));
    // The 200 ms time-out is far below the helper's 5 s wait, so checked must come from the
    // checker's own timer.
    checker.setTimeout(200);
    check(checker);
    EXPECT_TRUE(checker.availableVersion().isEmpty());
}

TEST(UpdateCheckerBuild, NoFeedAddressSkipsTheCheck)
{
    UpdateChecker checker(QUrl(), QStringLiteral("3.0.69"));
    QSignalSpy done(&checker, &UpdateChecker::checked);
    checker.check();
    // Without a feed address checked is sent at once, inside check(), with no wait.
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(checker.availableVersion().isEmpty());
}

} // namespace
