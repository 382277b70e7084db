/*
 * Drives FileDownload against local fake HTTP servers: one origin whose /files/ addresses get a
 * bearer token from the credential provider, and another that gets none. Each test starts a
 * download and waits until it leaves Running. It then checks the final state, the error text, what
 * reached disk and which headers each server received. SetUp installs the provider through a
 * static call, and TearDown clears it so the next test starts without one.
 */
#include "app/FileDownload.h"
#include "app/FileCredentials.h"

#include "FakeHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class FileDownloading : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString origin = own.baseUrl();
        // The prefix includes /files/, so other paths on the own origin get an empty token, as
        // every address on the other server does.
        FileCredentials::setProvider([origin](const QUrl &url) {
            return url.toString().startsWith(origin + QStringLiteral("/files/"))
                       ? QByteArray("Bearer secret")
                       : QByteArray();
        });
    }
    void TearDown() override { FileCredentials::setProvider({}); }

    // Returns false if the download is still Running after 10 seconds, so callers ASSERT on it
    // rather than read a half-finished state.
    static bool ended(FileDownload &download)
    {
        return QTest::qWaitFor([&] { return download.state() != FileDownload::State::Running; },
                               10000);
    }
    QString target() const { return dir.filePath(QStringLiteral("saved.bin")); }

    QTemporaryDir dir;
    FakeHttpServer own;
    FakeHttpServer other;
};

TEST_F(FileDownloading, SavesTheWholeFileWithTheTokenInAHeader)
{
    const QByteArray body(300 * 1024, 'x');
    own.route("GET", QStringLiteral("/files/f1"), {200, body, {}, false});
    FileDownload download;
    QSignalSpy progress(&download, &FileDownload::progressChanged);
    download.start(QUrl(own.baseUrl() + QStringLiteral("/files/f1")), target());
    ASSERT_TRUE(ended(download));
    ASSERT_EQ(download.state(), FileDownload::State::Finished) << download.error().toStdString();
    QFile saved(target());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    EXPECT_EQ(download.received(), body.size());
    EXPECT_EQ(download.total(), body.size());
    EXPECT_GE(progress.count(), 1);
    ASSERT_EQ(own.requests().size(), 1);
    EXPECT_EQ(own.requests()[0].header("authorization"), QByteArray("Bearer secret"));
    // The token must travel only in the header: the request target carries no query holding it.
    EXPECT_FALSE(own.requests()[0].target.contains(QStringLiteral("token")));
}

TEST_F(FileDownloading, AnotherOriginGetsNoToken)
{
    other.route("GET", QStringLiteral("/files/f1"), {200, "elsewhere", {}, false});
    own.route("GET", QStringLiteral("/files/moved"),
              FakeHttpResponse::redirect(302, other.baseUrl().toUtf8() + "/files/f1"));
    FileDownload direct;
    direct.start(QUrl(other.baseUrl() + QStringLiteral("/files/f1")), target());
    ASSERT_TRUE(ended(direct));
    EXPECT_EQ(direct.state(), FileDownload::State::Finished);

    // Sent elsewhere by the own server: not followed while it carries the token.
    FileDownload redirected;
    redirected.start(QUrl(own.baseUrl() + QStringLiteral("/files/moved")),
                     dir.filePath(QStringLiteral("moved.bin")));
    ASSERT_TRUE(ended(redirected));
    EXPECT_EQ(redirected.state(), FileDownload::State::Failed);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("moved.bin"))));
    // The direct download above makes this non-empty, so the loop below checks every request the
    // other origin saw, including any that came from the redirect.
    ASSERT_FALSE(other.requests().isEmpty());
    for (const FakeHttpRequest &r : other.requests())
        EXPECT_FALSE(r.hasHeader("authorization"));
}

TEST_F(FileDownloading, ErrorAnswerLeavesNoFileAndSaysWhy)
{
    own.route("GET", QStringLiteral("/files/gone"),
              FakeHttpResponse::json(404, R"({"error":"File not found"})"));
    FileDownload download;
    download.start(QUrl(own.baseUrl() + QStringLiteral("/files/gone")), target());
    ASSERT_TRUE(ended(download));
    EXPECT_EQ(download.state(), FileDownload::State::Failed);
    // The message is built from the status code; the JSON error text in the body does not appear
    // in it.
    EXPECT_EQ(download.error(),
              QStringLiteral("The server answered 404: the file could not be downloaded."));
    EXPECT_FALSE(QFile::exists(target()));
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "no partial file is left behind";
}

TEST_F(FileDownloading, CancelStopsTheTransferAndLeavesNoFile)
{
    own.route("GET", QStringLiteral("/files/slow"), FakeHttpResponse::held());
    FileDownload download;
    download.start(QUrl(own.baseUrl() + QStringLiteral("/files/slow")), target());
    // Cancelling only after the server holds the request makes this a cancel of a transfer in
    // flight, not of one never sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return own.heldCount() == 1; }, 5000));
    download.cancel();
    EXPECT_EQ(download.state(), FileDownload::State::Cancelled);
    // The late answer and the 100 ms wait check that a reply arriving after cancel neither changes
    // the state nor writes a file.
    own.release({200, "late", {}, false});
    QTest::qWait(100);
    EXPECT_EQ(download.state(), FileDownload::State::Cancelled);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(FileDownloading, UnwritablePlaceFailsAtOnce)
{
    FileDownload download;
    download.start(QUrl(own.baseUrl() + QStringLiteral("/files/f1")),
                   dir.filePath(QStringLiteral("no/such/folder/file")));
    // Checked straight after start returns, with no waiting: the target fails before any request
    // goes out, as the empty request list confirms.
    EXPECT_EQ(download.state(), FileDownload::State::Failed);
    EXPECT_TRUE(download.error().startsWith(QStringLiteral("The file could not be written")));
    EXPECT_TRUE(own.requests().isEmpty());
}

} // namespace
