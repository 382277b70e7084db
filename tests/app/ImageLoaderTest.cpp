#include "app/ImageLoader.h"
#include "app/AvatarView.h"
#include "app/ImageCache.h"
#include "app/RemoteImage.h"
#include "app/SharedNetwork.h"

#include "TinyHttpServer.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray encoded(const QColor &colour, const char *format, QSize size = {8, 8})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class ImageLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageCache::clear();
        server.set(QStringLiteral("/a.png"), {200, "image/png", encoded(Qt::red, "PNG"), false});
        server.set(QStringLiteral("/b.jpg"), {200, "image/jpeg", encoded(Qt::blue, "JPEG"), false});
        server.set(QStringLiteral("/page"), {200, "text/html", "<html>not an image</html>", false});
        server.set(QStringLiteral("/created.png"),
                   {201, "image/png", encoded(Qt::red, "PNG"), false});
        server.set(QStringLiteral("/slow.png"), {200, "image/png", {}, true});
    }
    void TearDown() override { ImageCache::clear(); }

    // Loads and waits for the outcome.
    static void loadAndWait(ImageLoader &loader, const QUrl &url)
    {
        QSignalSpy finished(&loader, &ImageLoader::finished);
        loader.load(url);
        ASSERT_TRUE(finished.wait(5000)) << qPrintable(url.toString());
    }

    TinyHttpServer server;
};

TEST_F(ImageLoading, DownloadsDecodesAndCaches)
{
    ImageLoader loader;
    QSignalSpy changed(&loader, &ImageLoader::imageChanged);
    loadAndWait(loader, server.url(QStringLiteral("/a.png")));
    ASSERT_FALSE(loader.image().isNull());
    EXPECT_EQ(loader.image().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(ImageCache::contains(server.url(QStringLiteral("/a.png"))));

    // Another loader for the same address gets it at once, without a request.
    ImageLoader second;
    second.load(server.url(QStringLiteral("/a.png")));
    EXPECT_FALSE(second.image().isNull());
    EXPECT_FALSE(second.isLoading());
    EXPECT_EQ(server.requests(QStringLiteral("/a.png")), 1);
}

TEST_F(ImageLoading, ReadsOtherFormats)
{
    ImageLoader loader;
    loadAndWait(loader, server.url(QStringLiteral("/b.jpg")));
    EXPECT_FALSE(loader.image().isNull());
}

TEST_F(ImageLoading, CacheKeyIsTheWholeAddressWithQuery)
{
    ImageLoader loader;
    loadAndWait(loader, server.url(QStringLiteral("/a.png")));
    QUrl other = server.url(QStringLiteral("/a.png"));
    other.setQuery(QStringLiteral("token=x"));
    EXPECT_FALSE(ImageCache::contains(other));
}

struct FailureCase {
    const char *name;
    const char *path;
};

class ImageFailure : public ImageLoading, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImageFailure, LeavesNoImageAndCachesNothingAndRetriesNextTime)
{
    const QUrl url = server.url(QString::fromLatin1(GetParam().path));
    ImageLoader loader;
    loadAndWait(loader, url);
    EXPECT_TRUE(loader.image().isNull());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(ImageCache::count(), 0);
    // Not remembered as failed: the next view asks again.
    loadAndWait(loader, url);
    EXPECT_EQ(server.requests(QString::fromLatin1(GetParam().path)), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageFailure,
                         ::testing::Values(FailureCase{"NotFound", "/missing.png"},
                                           FailureCase{"NotAnImage", "/page"},
                                           FailureCase{"StatusNot200", "/created.png"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageLoading, NewLoadCancelsRunningOne)
{
    ImageLoader loader;
    loader.load(server.url(QStringLiteral("/slow.png")));
    EXPECT_TRUE(loader.isLoading());
    loadAndWait(loader, server.url(QStringLiteral("/a.png")));
    EXPECT_EQ(loader.image().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(loader.isLoading());
    EXPECT_FALSE(ImageCache::contains(server.url(QStringLiteral("/slow.png"))));
}

TEST_F(ImageLoading, CancelledLoadIsNeitherShownNorCached)
{
    ImageLoader loader;
    QSignalSpy changed(&loader, &ImageLoader::imageChanged);
    loader.load(server.url(QStringLiteral("/a.png")));
    loader.cancel();
    // Give the answer time to arrive: a second loader fetching the same
    // address proves the first answer has come and gone.
    ImageLoader probe;
    loadAndWait(probe, server.url(QStringLiteral("/b.jpg")));
    EXPECT_TRUE(loader.image().isNull());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(ImageCache::contains(server.url(QStringLiteral("/a.png"))));
}

TEST_F(ImageLoading, LoaderDestroyedWhileDownloadingIsHarmless)
{
    {
        ImageLoader loader;
        loader.load(server.url(QStringLiteral("/slow.png")));
    }
    ImageLoader other;
    loadAndWait(other, server.url(QStringLiteral("/a.png")));
    EXPECT_FALSE(other.image().isNull());
}

TEST_F(ImageLoading, SharedNetworkGoneWhileDownloadingEndsTheLoad)
{
    ImageLoader loader;
    QSignalSpy finished(&loader, &ImageLoader::finished);
    loader.load(server.url(QStringLiteral("/slow.png")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.requests(QStringLiteral("/slow.png")) == 1; }, 5000));
    delete SharedNetwork::manager(); // as when the program ends
    EXPECT_FALSE(loader.isLoading()) << "the download was left waiting for good";
    EXPECT_TRUE(loader.image().isNull());
    EXPECT_EQ(finished.count(), 0);
    // The next load gets a new network.
    loadAndWait(loader, server.url(QStringLiteral("/a.png")));
    EXPECT_FALSE(loader.image().isNull());
}

TEST_F(ImageLoading, AvatarShowsFallbackUntilPictureArrives)
{
    const QUrl url = server.url(QStringLiteral("/a.png"));
    AvatarView first(url, QStringLiteral("mara"), 40);
    EXPECT_EQ(first.size(), QSize(40, 40));
    EXPECT_FALSE(first.showsPicture());
    QSignalSpy finished(first.remoteImage()->loader(), &ImageLoader::finished);
    first.show();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(first.showsPicture());
    EXPECT_FALSE(first.remoteImage()->placeholder()->isVisible());

    // A second avatar for the same address shows the picture at once.
    AvatarView second(url, QStringLiteral("mara"), 20);
    second.show();
    EXPECT_TRUE(second.showsPicture());
    EXPECT_EQ(server.requests(QStringLiteral("/a.png")), 1);
}

TEST_F(ImageLoading, AvatarKeepsFallbackOnNotFound)
{
    AvatarView avatar(server.url(QStringLiteral("/missing.png")), QStringLiteral("mara"), 40);
    QSignalSpy finished(avatar.remoteImage()->loader(), &ImageLoader::finished);
    avatar.show();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(avatar.showsPicture());
    EXPECT_TRUE(avatar.remoteImage()->placeholder()->isVisible());
    EXPECT_EQ(ImageCache::count(), 0);
}

TEST_F(ImageLoading, AvatarWithoutAddressSendsNothing)
{
    AvatarView avatar(QUrl(), QString(), 32);
    avatar.show();
    EXPECT_FALSE(avatar.showsPicture());
    EXPECT_FALSE(avatar.remoteImage()->loader()->isLoading());
    EXPECT_EQ(server.totalRequests(), 0);
}

TEST_F(ImageLoading, RemoteImageLoadsAgainWhenItsAddressChanges)
{
    RemoteImage view;
    view.setPlaceholder(new QWidget);
    view.resize(16, 16);
    view.setUrl(server.url(QStringLiteral("/a.png")));
    // Nothing is fetched before the view appears.
    EXPECT_EQ(server.totalRequests(), 0);
    QSignalSpy finished(view.loader(), &ImageLoader::finished);
    view.show();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(view.showsImage());

    view.setUrl(server.url(QStringLiteral("/b.jpg")));
    EXPECT_FALSE(view.showsImage());
    EXPECT_TRUE(view.placeholder()->isVisible());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(view.showsImage());
    // The blue JPEG (lossy, so roughly) replaced the red picture.
    const QColor shown = view.loader()->image().pixelColor(4, 4);
    EXPECT_GT(shown.blue(), 200);
    EXPECT_LT(shown.red(), 50);
    EXPECT_EQ(server.requests(QStringLiteral("/b.jpg")), 1);
}

// The fallback disc as drawn: palette colour, white initial, round.
TEST(AvatarFallbackLook, DrawsColouredDiscWithInitial)
{
    AvatarView avatar(QUrl(), QString(), 40);
    const QImage image = avatar.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 4).rgb(), QColor(QStringLiteral("#1264A3")).rgb());
    // Corners lie outside the circle.
    EXPECT_NE(image.pixelColor(0, 0).rgb(), QColor(QStringLiteral("#1264A3")).rgb());
    // Some pixels of the "?" are white.
    bool white = false;
    for (int y = 10; y < 30 && !white; ++y)
        for (int x = 10; x < 30 && !white; ++x)
            white = image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

} // namespace
