/*
 * Tests ImageFetcher against a FakeHttpServer. A first request for a picture returns a null image
 * and starts a load; imageReady fires when it finishes; a later call with the same size returns
 * the scaled picture from the shared ImageCache. loading() counts loads still in flight, and it
 * must fall to zero once they finish. The cache and the retry back-off are process-wide, so the
 * fixture clears both and drives the back-off with a ManualClock, restoring the defaults
 * afterwards.
 */
#include "ui/chat/ImageFetcher.h"

#include "FakeHttpServer.h"
#include "app/ImageCache.h"
#include "app/ImageRetry.h"
#include "support/ManualClock.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// The painted lists' pictures: kept only in the bounded shared cache, and a
// failed one asked for again after its back-off when a row asks.

namespace {

// Encodes a solid-colour image as PNG bytes in memory, used as the body of a route.
QByteArray png(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class Fetching : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageCache::clear();
        ImageRetry::clear();
        // With the manual clock, a back-off passes only when the test advances it.
        ImageRetry::setClock(&clock);
    }
    void TearDown() override
    {
        ImageCache::clear();
        // Puts back the capacity that the bounded-memory test shrinks, so tests do not affect one
        // another.
        ImageCache::setCapacityBytes(ImageCache::kDefaultCapacityBytes);
        ImageRetry::clear();
        ImageRetry::setClock(nullptr);
    }
    QUrl url(const QString &path) const { return QUrl(server.baseUrl() + path); }

    ManualClock clock;
    FakeHttpServer server;
    ImageFetcher fetcher;
};

TEST_F(Fetching, PictureArrivesAtTheSizeShownAndNoLoaderKeepsIt)
{
    server.route("GET", QStringLiteral("/files/p.png"), {200, png({400, 200}, Qt::red), {}, false});
    QSignalSpy ready(&fetcher, &ImageFetcher::imageReady);
    EXPECT_TRUE(fetcher.image(url("/files/p.png"), {100, 100}, Qt::KeepAspectRatio).isNull());
    ASSERT_TRUE(ready.wait(5000));
    // 400 × 200 fitted within 100 × 100 scales by 0.25, which gives 100 × 50.
    EXPECT_EQ(fetcher.image(url("/files/p.png"), {100, 100}, Qt::KeepAspectRatio).size(),
              QSize(100, 50));
    // Lets queued events run so that a finished loader is released before loading() is read.
    QTest::qWait(0);
    EXPECT_EQ(fetcher.loading(), 0);
    // The second call was answered from the cache, so the server saw only one request.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(Fetching, MemoryStaysBoundedHoweverManyPicturesArePosted)
{
    ImageCache::setCapacityBytes(1024 * 1024);
    // 256 × 256 pixels × 4 bytes = 262,144 bytes, so a 1 MiB cache holds at most four of them.
    const int pictures = 24; // 256 KiB each once decoded: six times the bound
    for (int i = 0; i < pictures; ++i)
        server.route("GET", QStringLiteral("/files/%1.png").arg(i),
                     {200, png({256, 256}, QColor(i, 0, 0)), {}, false});
    QSignalSpy ready(&fetcher, &ImageFetcher::imageReady);
    for (int i = 0; i < pictures; ++i)
        fetcher.image(url(QStringLiteral("/files/%1.png").arg(i)), {420, 280}, Qt::KeepAspectRatio);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() == pictures; }, 20000));
    QTest::qWait(0);
    EXPECT_LE(ImageCache::totalBytes(), 1024 * 1024);
    EXPECT_EQ(fetcher.loading(), 0) << "no loader holds a picture outside the cache";
    // One the cache let go is loaded again when a row asks for it.
    EXPECT_TRUE(fetcher.image(url("/files/0.png"), {420, 280}, Qt::KeepAspectRatio).isNull());
    ASSERT_TRUE(ready.wait(5000));
    // A second GET for picture 0 shows that the cache had evicted it.
    EXPECT_EQ(server.count("GET", QStringLiteral("/files/0.png")), 2);
}

TEST_F(Fetching, FailedPictureIsAskedForAgainOnlyAfterItsBackOff)
{
    server.route("GET", QStringLiteral("/files/p.png"), FakeHttpResponse::json(500, "{}"));
    const QUrl address = url("/files/p.png");
    fetcher.image(address, {36, 36}, Qt::KeepAspectRatioByExpanding);
    // Waits for the 500 response to finish the load, which records the failure and starts its
    // back-off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetcher.loading() == 0; }, 5000));
    // Every repaint asks; none fetches until the back-off has passed.
    for (int i = 0; i < 5; ++i)
        fetcher.image(address, {36, 36}, Qt::KeepAspectRatioByExpanding);
    EXPECT_EQ(fetcher.loading(), 0);
    EXPECT_EQ(server.requests().size(), 1);

    server.route("GET", QStringLiteral("/files/p.png"), {200, png({8, 8}, Qt::red), {}, false});
    clock.advance(ImageRetry::kFirstDelay);
    QSignalSpy ready(&fetcher, &ImageFetcher::imageReady);
    fetcher.image(address, {36, 36}, Qt::KeepAspectRatioByExpanding);
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_FALSE(fetcher.image(address, {36, 36}, Qt::KeepAspectRatioByExpanding).isNull());
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace
