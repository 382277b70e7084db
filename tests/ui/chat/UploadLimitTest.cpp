// The upload limit is the server's once it has said it: a refusal for size
// names the limit, and the next file over it is refused before it is sent.
#include "FakeHttpServer.h"
#include "app/UpdateChecker.h"
#include "core/APIClient.h"
#include "state/StateFixture.h"
#include "ui/chat/ChatPane.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString kUpload = QStringLiteral("/api/v1/media/upload");

class UploadLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        f.auth.api()->configure(http.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
        const Channel general = StateFixture::channel(QStringLiteral("c1"), QStringLiteral("g"));
        f.state->setContentsForTesting({general}, general, {});
    }

    QString file(const QString &name, qsizetype size)
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        return path;
    }

    QString uploadAndTakeError(const QString &path)
    {
        f.state->clearLastError();
        QCoro::waitFor(pane.upload(path));
        return f.state->lastError().value_or(QString());
    }

    FakeHttpServer http;
    StateFixture f;
    UpdateChecker updates{QUrl(), QStringLiteral("1.0.0")};
    ChatPane pane{*f.state, updates};
    QTemporaryDir dir;
};

TEST_F(UploadLimit, ARefusalForSizeTeachesTheServersLimit)
{
    // Unknown: 100 MB, and a 413 without a number says only that it is too large.
    http.routeOnce("POST", kUpload,
                   FakeHttpResponse::json(413, R"({"error":"Request body too large"})"));
    EXPECT_EQ(uploadAndTakeError(file(QStringLiteral("a.bin"), 3000)),
              QStringLiteral("“a.bin” is too large for the server."));
    EXPECT_EQ(pane.uploadLimit(), 100LL * 1024 * 1024);

    http.routeOnce("POST", kUpload,
                   FakeHttpResponse::json(
                       413, R"({"error":"The file is larger than 2000 bytes","max_bytes":2000})"));
    EXPECT_EQ(uploadAndTakeError(file(QStringLiteral("b.bin"), 3000)),
              QStringLiteral("“b.bin” is too large to upload (the limit is 1.95 KiB)."));
    EXPECT_EQ(pane.uploadLimit(), 2000);
    EXPECT_EQ(http.count("POST", kUpload), 2);

    // Now refused here, before a byte is sent.
    EXPECT_TRUE(uploadAndTakeError(file(QStringLiteral("c.bin"), 2001))
                    .contains(QStringLiteral("the limit is 1.95 KiB")));
    EXPECT_EQ(http.count("POST", kUpload), 2);
}

} // namespace
