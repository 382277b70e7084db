// How cheap a row's avatar is once its picture is cached: lists recreate
// their rows constantly while scrolling, so this must stay far below a frame.
#include "BenchMain.h"

#include "app/AvatarColor.h"
#include "app/AvatarView.h"
#include "app/ImageCache.h"

#include <QApplication>
#include <QImage>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

void BM_AvatarColorForName(benchmark::State &state)
{
    const QString name = QStringLiteral("Margarethe Lindqvist-Øberg");
    for (auto _ : state)
        benchmark::DoNotOptimize(AvatarColor::color(name));
}
BENCHMARK(BM_AvatarColorForName);

// A row's avatar created, shown with its cached picture, and destroyed.
void BM_CachedAvatarInRow(benchmark::State &state)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:9/avatars/u1.png"));
    QImage picture(256, 256, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::darkCyan);
    // Kept at the size a 32-point avatar is shown (one pixel per point here).
    ImageCache::insert(url, picture.scaled(32, 32), QSize(32, 32));
    QWidget list;
    list.resize(400, 400);
    list.show();
    for (auto _ : state) {
        auto *avatar = new AvatarView(url, QStringLiteral("Mara"), 32, &list);
        avatar->show();
        if (!avatar->showsPicture())
            state.SkipWithError("picture not taken from the cache");
        benchmark::DoNotOptimize(avatar->grab());
        delete avatar;
    }
}
BENCHMARK(BM_CachedAvatarInRow)->Unit(benchmark::kMicrosecond);

// The same row without a picture: the coloured initial.
void BM_FallbackAvatarInRow(benchmark::State &state)
{
    QWidget list;
    list.resize(400, 400);
    list.show();
    for (auto _ : state) {
        auto *avatar = new AvatarView(QUrl(), QStringLiteral("Mara"), 32, &list);
        avatar->show();
        benchmark::DoNotOptimize(avatar->grab());
        delete avatar;
    }
}
BENCHMARK(BM_FallbackAvatarInRow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksIn<QApplication>(argc, argv);
}
