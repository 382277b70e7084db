/*
 * Serves a painted row's picture from the shared cache at once; otherwise it starts one background
 * loader per address and box size, returns a null image, and emits imageReady once a decoded
 * picture arrives.
 */
#include "ui/chat/ImageFetcher.h"

#include "app/ImageCache.h"
#include "app/ImageLoader.h"
#include "app/ImageRetry.h"

ImageFetcher::ImageFetcher(QObject *parent) : QObject(parent) {}

QImage ImageFetcher::image(const QUrl &url, QSize box, Qt::AspectRatioMode mode)
{
    if (!url.isValid())
        return {};
    const QImage cached = ImageCache::find(url, box);
    if (!cached.isNull())
        return cached;
    const QString key = url.toString() + QLatin1Char(' ') + QString::number(box.width()) +
                        QLatin1Char('x') + QString::number(box.height());
    // Only one loader per key runs at a time, and ImageRetry decides whether an address that
    // failed may be tried yet.
    if (m_loaders.contains(key) || !ImageRetry::mayTry(url))
        return {};
    auto *loader = new ImageLoader(this);
    m_loaders.insert(key, loader);
    connect(loader, &ImageLoader::finished, this, [this, url, key, loader] {
        // The picture now lives in the shared cache only, which bounds it.
        m_loaders.remove(key);
        loader->deleteLater();
        if (!loader->image().isNull())
            emit imageReady(url);
    });
    loader->load(url, box, mode);
    return {};
}
