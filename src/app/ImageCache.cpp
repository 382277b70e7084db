#include "app/ImageCache.h"

#include <QCache>
#include <QUrlQuery>

namespace ImageCache {
namespace {

// Costs are in KiB of pixels.
qsizetype kibOf(qint64 bytes)
{
    return qsizetype(std::max<qint64>(1, bytes / 1024));
}

QCache<QString, QImage> &cache()
{
    static QCache<QString, QImage> shared(kibOf(kDefaultCapacityBytes));
    return shared;
}

// The sizes each address is cached at; entries the cache has let go are
// dropped as they are met.
QHash<QString, QList<QSize>> &boxes()
{
    static QHash<QString, QList<QSize>> shared;
    return shared;
}

QString addressKey(QUrl url)
{
    QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("token"))) {
        query.removeAllQueryItems(QStringLiteral("token"));
        url.setQuery(query);
    }
    return url.toString(QUrl::FullyEncoded);
}

QString keyFor(const QString &address, QSize box)
{
    return address + QLatin1Char(' ') + QString::number(box.width()) + QLatin1Char('x') +
           QString::number(box.height());
}

// A picture at least as large as a box in both directions serves it as
// well as one decoded for it, whether fitted or covering.
bool covers(const QImage &image, QSize wanted)
{
    return !wanted.isEmpty() && image.width() >= wanted.width() &&
           image.height() >= wanted.height();
}

} // namespace

QImage find(const QUrl &url, QSize box)
{
    const QString address = addressKey(url);
    if (const QImage *exact = cache().object(keyFor(address, box)))
        return *exact;
    const auto it = boxes().find(address);
    if (it == boxes().end())
        return {};
    QList<QSize> &sizes = *it;
    for (qsizetype i = 0; i < sizes.size();) {
        const QImage *image = cache().object(keyFor(address, sizes[i]));
        if (!image) {
            sizes.removeAt(i);
            continue;
        }
        if (sizes[i].isEmpty() || covers(*image, box))
            return *image;
        ++i;
    }
    if (sizes.isEmpty())
        boxes().erase(it);
    return {};
}

void insert(const QUrl &url, const QImage &image, QSize box)
{
    if (image.isNull())
        return;
    const QString address = addressKey(url);
    // A picture larger than the whole bound is not kept (QCache refuses it).
    if (!cache().insert(keyFor(address, box), new QImage(image), kibOf(image.sizeInBytes())))
        return;
    QList<QSize> &sizes = boxes()[address];
    if (!sizes.contains(box))
        sizes.append(box);
    // Addresses the cache has let go altogether leave the index now and then.
    if (boxes().size() > 2 * cache().count() + 64) {
        for (auto it = boxes().begin(); it != boxes().end();) {
            const QString key = it.key();
            it->removeIf([&key](QSize s) { return !cache().contains(keyFor(key, s)); });
            it = it->isEmpty() ? boxes().erase(it) : std::next(it);
        }
    }
}

bool contains(const QUrl &url, QSize box)
{
    return cache().contains(keyFor(addressKey(url), box));
}

int count()
{
    return int(cache().count());
}

void clear()
{
    cache().clear();
    boxes().clear();
}

qint64 totalBytes()
{
    return qint64(cache().totalCost()) * 1024;
}

qint64 capacityBytes()
{
    return qint64(cache().maxCost()) * 1024;
}

void setCapacityBytes(qint64 bytes)
{
    cache().setMaxCost(kibOf(bytes));
}

} // namespace ImageCache
