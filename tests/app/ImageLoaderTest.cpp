/*
 * Exercises ImageLoader with a local HTTP server, together with the global ImageCache, the
 * ImageRetry back-off and the views built on them, RemoteImage and AvatarView. The fixture clears
 * cache and retry state around every test and points ImageRetry at a ManualClock, so each test
 * controls how much back-off time has passed. Successful loads land in the cache, keyed by address
 * and box, and a later load for a box the cached picture covers is answered at once without a
 * request. Failures cache nothing and block repeat requests until the back-off passes.
 */
#include "app/ImageLoader.h"
#include "app/AvatarView.h"
#include "app/FileCredentials.h"
#include "app/ImageCache.h"
#include "app/ImageDecoder.h"
#include "app/ImageRetry.h"
#include "app/RemoteImage.h"
#include "app/SharedNetwork.h"

#include "FakeHttpServer.h"
#include "HostileImages.h"
#include "TinyHttpServer.h"
#include "support/ManualClock.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using HostileImages::encoded;

class ImageLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cache and retry state are process-wide, so each test starts from empty and cannot see
        // another test's pictures or failures.
        ImageCache::clear();
        ImageRetry::clear();
        // With the manual clock, back-off time passes only through clock.advance.
        ImageRetry::setClock(&clock);
        FileCredentials::setProvider({});
        server.set(QStringLiteral("/a.png"), {200, "image/png", encoded(Qt::red, "PNG"), false});
        server.set(QStringLiteral("/b.jpg"), {200, "image/jpeg", encoded(Qt::blue, "JPEG"), false});
        server.set(QStringLiteral("/page"), {200, "text/html", "<html>not an image</html>", false});
        // A valid PNG answered with 201: the failure tests expect only 200 to count as success.
        server.set(QStringLiteral("/created.png"),
                   {201, "image/png", encoded(Qt::red, "PNG"), false});
        // No body and the last field set: the tests use this address for a load that stays
        // running.
        server.set(QStringLiteral("/slow.png"), {200, "image/png", {}, true});
    }
    void TearDown() override
    {
        ImageCache::clear();
        // Restores the bound that CacheStaysWithinItsBound lowers, and detaches the clock before
        // the fixture destroys it.
        ImageCache::setCapacityBytes(ImageCache::kDefaultCapacityBytes);
        ImageRetry::clear();
        ImageRetry::setClock(nullptr);
        FileCredentials::setProvider({});
    }

    // Loads and waits for the outcome.
    static void loadAndWait(ImageLoader &loader, const QUrl &url)
    {
        QSignalSpy finished(&loader, &ImageLoader::finished);
        loader.load(url);
        // An ASSERT inside a void helper leaves only the helper, so the calling test goes on after
        // a timeout.
        ASSERT_TRUE(finished.wait(5000)) << qPrintable(url.toString());
    }

    ManualClock clock;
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
    // No wait: the cached picture is there as soon as load returns.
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

TEST_F(ImageLoading, CacheKeyIsTheAddressWithoutTokenAndTheSizeShown)
{
    ImageLoader loader;
    const QUrl url = server.url(QStringLiteral("/a.png"));
    loadAndWait(loader, url);
    QUrl withToken = url;
    withToken.setQuery(QStringLiteral("token=x"));
    // The token query is stripped from the key, while any other query keeps the address distinct.
    EXPECT_TRUE(ImageCache::contains(withToken));
    QUrl otherQuery = url;
    otherQuery.setQuery(QStringLiteral("size=2"));
    EXPECT_FALSE(ImageCache::contains(otherQuery));
    // The box is part of the key: a load with no box does not answer for 4 × 4.
    EXPECT_FALSE(ImageCache::contains(url, QSize(4, 4)));
}

TEST_F(ImageLoading, DecodesAtTheSizeShown)
{
    server.set(QStringLiteral("/wide.png"),
               {200, "image/png", encoded(Qt::red, "PNG", {400, 200}), false});
    const QUrl url = server.url(QStringLiteral("/wide.png"));
    ImageLoader fitted;
    QSignalSpy finished(&fitted, &ImageLoader::finished);
    fitted.load(url, QSize(100, 100), Qt::KeepAspectRatio);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(fitted.image().size(), QSize(100, 50));
    // Stored under the 100 × 100 box it was decoded for, not under the no-box key.
    EXPECT_TRUE(ImageCache::contains(url, QSize(100, 100)));
    EXPECT_FALSE(ImageCache::contains(url));

    // A smaller box is served from the cache by a picture at least as large.
    ImageLoader smaller;
    smaller.load(url, QSize(40, 40), Qt::KeepAspectRatioByExpanding);
    // Covering 40 × 40 needs 0.2 × (400 × 200) = 80 × 40; the cached 100 × 50 is larger, so it is
    // returned as is, at once.
    EXPECT_EQ(smaller.image().size(), QSize(100, 50));
    EXPECT_EQ(server.requests(QStringLiteral("/wide.png")), 1);

    // One the cached picture does not cover is decoded for itself.
    ImageLoader covered;
    QSignalSpy done(&covered, &ImageLoader::finished);
    covered.load(url, QSize(60, 60), Qt::KeepAspectRatioByExpanding);
    ASSERT_TRUE(done.wait(5000));
    // Covering 60 × 60 needs 0.3 × (400 × 200) = 120 × 60, which the cached 100 × 50 does not
    // reach, hence a second request.
    EXPECT_EQ(covered.image().size(), QSize(120, 60));
    EXPECT_EQ(server.requests(QStringLiteral("/wide.png")), 2);
}

struct RefusedCase {
    const char *name;
    QByteArray (*body)();
};

class RefusedImage : public ImageLoading, public ::testing::WithParamInterface<RefusedCase> {};

// Refused bodies are served as 200 image/png, so the refusal comes from the bytes alone.
TEST_P(RefusedImage, ShowsNothingAndCachesNothing)
{
    server.set(QStringLiteral("/x.png"), {200, "image/png", GetParam().body(), false});
    ImageLoader loader;
    loadAndWait(loader, server.url(QStringLiteral("/x.png")));
    EXPECT_TRUE(loader.image().isNull());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(ImageCache::count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, RefusedImage,
    ::testing::Values(RefusedCase{"SvgNamedPng", [] { return HostileImages::svg(); }},
                      RefusedCase{"Png20000Square", [] { return HostileImages::bombPng(20000); }},
                      // Under Qt's own 128 MB limit, over the side bound.
                      RefusedCase{"Png5000Square", [] { return HostileImages::bombPng(5000); }},
                      RefusedCase{"Truncated",
                                  [] {
                                      return encoded(Qt::red, "PNG", {64, 64}).left(100);
                                  }},
                      // Past the download bound: stopped, whatever it holds.
                      RefusedCase{"Over25MB",
                                  [] {
                                      QByteArray body = encoded(Qt::red, "PNG");
                                      // Appending kMaxBytes bytes makes the body exceed the bound,
                                      // whatever the PNG itself weighs.
                                      body.append(ImageDecoder::kMaxBytes, '\0');
                                      return body;
                                  }}),
    [](const auto &info) { return std::string(info.param.name); });

// The file credentials go in a header to the address they are given for,
// and nowhere else: not to another origin, not along a redirect.
TEST_F(ImageLoading, CredentialsTravelInAHeaderToTheirOwnOriginOnly)
{
    FakeHttpServer own;
    FakeHttpServer other;
    const QByteArray png = encoded(Qt::red, "PNG");
    for (FakeHttpServer *s : {&own, &other})
        s->route("GET", QStringLiteral("/files/a.png"), {200, png, {}, false});
    own.route("GET", QStringLiteral("/files/moved.png"),
              FakeHttpResponse::redirect(302, other.baseUrl().toUtf8() + "/files/a.png"));
    const QString ownOrigin = own.baseUrl();
    // Here the prefix is the whole origin, so any path on the own server gets the token.
    FileCredentials::setProvider([ownOrigin](const QUrl &url) {
        return url.toString().startsWith(ownOrigin) ? QByteArray("Bearer secret") : QByteArray();
    });

    ImageLoader loader;
    loadAndWait(loader, QUrl(own.baseUrl() + QStringLiteral("/files/a.png")));
    EXPECT_FALSE(loader.image().isNull());
    ASSERT_EQ(own.requests().size(), 1);
    EXPECT_EQ(own.requests()[0].header("authorization"), QByteArray("Bearer secret"));
    // The target has no query, so the token was not put into the address.
    EXPECT_EQ(own.requests()[0].target, QStringLiteral("/files/a.png"));
    EXPECT_FALSE(own.requests()[0].hasHeader("cookie"));

    ImageLoader elsewhere;
    loadAndWait(elsewhere, QUrl(other.baseUrl() + QStringLiteral("/files/a.png")));
    EXPECT_FALSE(elsewhere.image().isNull());
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests()[0].hasHeader("authorization"));

    // A redirect from the own server to another origin is not followed with it.
    ImageLoader redirected;
    loadAndWait(redirected, QUrl(own.baseUrl() + QStringLiteral("/files/moved.png")));
    // Every request the other server saw, the direct one and any reached through the redirect,
    // must lack the header; whether the redirected load succeeds is not checked.
    for (const FakeHttpRequest &r : other.requests())
        EXPECT_FALSE(r.hasHeader("authorization")) << r.target.toStdString();
}

TEST_F(ImageLoading, CacheStaysWithinItsBound)
{
    // 1 MiB holds exactly four 256 × 256 ARGB32 pictures of 256 × 256 × 4 = 262144 bytes each.
    ImageCache::setCapacityBytes(1024 * 1024);
    QImage picture(256, 256, QImage::Format_ARGB32); // 256 KiB
    for (int i = 0; i < 40; ++i) {
        picture.fill(QColor(i, 0, 0));
        // copy() gives each entry its own pixels, so refilling picture does not alter what was
        // stored.
        ImageCache::insert(QUrl(QStringLiteral("http://h/%1.png").arg(i)), picture.copy());
        EXPECT_LE(ImageCache::totalBytes(), ImageCache::capacityBytes());
    }
    EXPECT_LE(ImageCache::count(), 4);
    // The most recent stay, the oldest went.
    EXPECT_TRUE(ImageCache::contains(QUrl(QStringLiteral("http://h/39.png"))));
    EXPECT_FALSE(ImageCache::contains(QUrl(QStringLiteral("http://h/0.png"))));
    // One picture larger than the whole bound is not kept at all.
    ImageCache::insert(QUrl(QStringLiteral("http://h/big.png")),
                       QImage(1024, 1024, QImage::Format_ARGB32));
    // 1024 × 1024 × 4 bytes is 4 MiB, four times the bound, so it is not stored.
    EXPECT_FALSE(ImageCache::contains(QUrl(QStringLiteral("http://h/big.png"))));
    EXPECT_EQ(ImageCache::kDefaultCapacityBytes, 64 * 1024 * 1024);
}

struct FailureCase {
    const char *name;
    const char *path;
};

class ImageFailure : public ImageLoading, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImageFailure, LeavesNoImageAndCachesNothingAndRetriesAfterABackOff)
{
    const QString path = QString::fromLatin1(GetParam().path);
    const QUrl url = server.url(path);
    ImageLoader loader;
    loadAndWait(loader, url);
    EXPECT_TRUE(loader.image().isNull());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(ImageCache::count(), 0);
    // Asked again at once (a repaint, another row): not fetched again yet.
    loader.load(url);
    // Within the back-off the load does nothing: no request and no loading state.
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(server.requests(path), 1);
    // After the back-off, the next view asks again; the back-off then doubles.
    clock.advance(ImageRetry::kFirstDelay);
    // kFirstDelay has passed since the failure, so this load goes out and fails again.
    loadAndWait(loader, url);
    EXPECT_EQ(server.requests(path), 2);
    clock.advance(ImageRetry::kFirstDelay);
    loader.load(url);
    // Only kFirstDelay has passed since the second failure, half the doubled back-off, so there is
    // still no request.
    EXPECT_EQ(server.requests(path), 2);
    clock.advance(ImageRetry::kFirstDelay);
    loadAndWait(loader, url);
    // After 2 × kFirstDelay the third request goes out.
    EXPECT_EQ(server.requests(path), 3);
}

// /created.png returns a valid PNG with 201, so the status alone decides that case.
INSTANTIATE_TEST_SUITE_P(Cases, ImageFailure,
                         ::testing::Values(FailureCase{"NotFound", "/missing.png"},
                                           FailureCase{"NotAnImage", "/page"},
                                           FailureCase{"StatusNot200", "/created.png"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageLoading, NewLoadCancelsRunningOne)
{
    ImageLoader loader;
    loader.load(server.url(QStringLiteral("/slow.png")));
    // The slow address keeps this load running, so the next load really interrupts one in flight.
    EXPECT_TRUE(loader.isLoading());
    loadAndWait(loader, server.url(QStringLiteral("/a.png")));
    EXPECT_EQ(loader.image().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(loader.isLoading());
    // The interrupted download must not reach the cache, even if its answer comes later.
    EXPECT_FALSE(ImageCache::contains(server.url(QStringLiteral("/slow.png"))));
}

TEST_F(ImageLoading, CancelledLoadIsNeitherShownNorCached)
{
    ImageLoader loader;
    QSignalSpy changed(&loader, &ImageLoader::imageChanged);
    loader.load(server.url(QStringLiteral("/a.png")));
    // Cancelled straight after load, before the event loop runs.
    loader.cancel();
    // Give the answer time to arrive: a second loader fetching the same
    // address proves the first answer has come and gone.
    ImageLoader probe;
    loadAndWait(probe, server.url(QStringLiteral("/b.jpg")));
    EXPECT_TRUE(loader.image().isNull());
    // Zero imageChanged signals: the answer to the cancelled load never reaches the loader's
    // image.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(ImageCache::contains(server.url(QStringLiteral("/a.png"))));
}

TEST_F(ImageLoading, LoaderDestroyedWhileDownloadingIsHarmless)
{
    {
        ImageLoader loader;
        // The loader is destroyed with its request still open; the load below succeeding shows
        // nothing left behind breaks later loads.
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
    // Waiting until the server has the request makes the deletion hit a download in flight.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return server.requests(QStringLiteral("/slow.png")) == 1; }, 5000));
    delete SharedNetwork::manager(); // as when the program ends
    EXPECT_FALSE(loader.isLoading()) << "the download was left waiting for good";
    EXPECT_TRUE(loader.image().isNull());
    // Ending this way is silent: no finished signal.
    EXPECT_EQ(finished.count(), 0);
    // The next load gets a new network.
    loadAndWait(loader, server.url(QStringLiteral("/a.png")));
    EXPECT_FALSE(loader.image().isNull());
}

TEST_F(ImageLoading, AvatarShowsFallbackUntilPictureArrives)
{
    const QUrl url = server.url(QStringLiteral("/a.png"));
    AvatarView first(url, QStringLiteral("mara"), 40);
    // The view is square, with its side given as the last constructor argument.
    EXPECT_EQ(first.size(), QSize(40, 40));
    EXPECT_FALSE(first.showsPicture());
    // The spy is made before show(), since showing is what starts the load.
    QSignalSpy finished(first.remoteImage()->loader(), &ImageLoader::finished);
    first.show();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(first.showsPicture());
    EXPECT_FALSE(first.remoteImage()->placeholder()->isVisible());

    // A second avatar for the same address shows the picture at once.
    AvatarView second(url, QStringLiteral("mara"), 20);
    second.show();
    // Checked right after show() with no wait: the picture came from the cache even though this
    // avatar's side is 20, not 40.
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
    // A bare QWidget serves as placeholder; its visibility is checked after the address changes.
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
    // Changing the address of a shown view drops the old picture and brings the placeholder back
    // before the new one loads, without another show().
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

TEST_F(ImageLoading, FailedPictureIsAskedForAgainWhenShownAgainAfterItsBackOff)
{
    const QUrl url = server.url(QStringLiteral("/missing.png"));
    RemoteImage view;
    view.resize(16, 16);
    view.setUrl(url);
    QSignalSpy finished(view.loader(), &ImageLoader::finished);
    view.show();
    ASSERT_TRUE(finished.wait(5000));
    view.hide();
    view.show();
    // Hidden and shown again within the back-off: no second request.
    EXPECT_EQ(server.requests(QStringLiteral("/missing.png")), 1);
    // The picture is there now; shown again after the back-off, it loads.
    server.set(QStringLiteral("/missing.png"), {200, "image/png", encoded(Qt::red, "PNG"), false});
    // Advancing the manual clock by kFirstDelay ends the back-off after the single failure.
    clock.advance(ImageRetry::kFirstDelay);
    view.hide();
    view.show();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(view.showsImage());
    EXPECT_EQ(server.requests(QStringLiteral("/missing.png")), 2);
}

// The fallback disc as drawn: palette colour, white initial, round.
TEST(AvatarFallbackLook, DrawsColouredDiscWithInitial)
{
    // Empty name: the initial is '?' and the colour is the one AvatarColorTest gives for the empty
    // string, index 5, #1264A3.
    AvatarView avatar(QUrl(), QString(), 40);
    const QImage image = avatar.grab().toImage();
    // (20, 4) lies near the top of the disc of a 40-pixel avatar, inside the circle.
    EXPECT_EQ(image.pixelColor(20, 4).rgb(), QColor(QStringLiteral("#1264A3")).rgb());
    // Corners lie outside the circle.
    EXPECT_NE(image.pixelColor(0, 0).rgb(), QColor(QStringLiteral("#1264A3")).rgb());
    // Some pixels of the "?" are white.
    bool white = false;
    // The scan covers the centre 20 × 20 square, where the initial sits, and stops at the first
    // white pixel.
    for (int y = 10; y < 30 && !white; ++y)
        for (int x = 10; x < 30 && !white; ++x)
            white = image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

} // namespace
