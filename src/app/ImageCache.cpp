#include "app/ImageCache.h"

#include <QCache>

namespace ImageCache {
namespace {

// Costs are in KiB of decoded pixels. The bound only stands in for the
// system evicting under memory pressure; in use it is far from reached.
constexpr qsizetype kCapacityKiB = 512 * 1024;

QCache<QString, QImage> &cache()
{
    static QCache<QString, QImage> shared(kCapacityKiB);
    return shared;
}

QString keyFor(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QImage find(const QUrl &url)
{
    const QImage *image = cache().object(keyFor(url));
    return image ? *image : QImage();
}

void insert(const QUrl &url, const QImage &image)
{
    if (image.isNull())
        return;
    const qsizetype cost = image.sizeInBytes() / 1024 + 1;
    cache().insert(keyFor(url), new QImage(image), std::min(cost, kCapacityKiB));
}

bool contains(const QUrl &url)
{
    return cache().contains(keyFor(url));
}

int count()
{
    return int(cache().count());
}

void clear()
{
    cache().clear();
}

} // namespace ImageCache
