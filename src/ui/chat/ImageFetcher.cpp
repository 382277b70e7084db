#include "ui/chat/ImageFetcher.h"

#include "app/ImageCache.h"
#include "app/ImageLoader.h"

ImageFetcher::ImageFetcher(QObject *parent) : QObject(parent) {}

QImage ImageFetcher::image(const QUrl &url)
{
    if (!url.isValid())
        return {};
    const QImage cached = ImageCache::find(url);
    if (!cached.isNull())
        return cached;
    if (m_loaders.contains(url))
        return m_loaders.value(url)->image(); // loading, or failed for good
    auto *loader = new ImageLoader(this);
    m_loaders.insert(url, loader);
    connect(loader, &ImageLoader::finished, this, [this, url, loader] {
        if (!loader->image().isNull())
            emit imageReady(url);
    });
    loader->load(url);
    return loader->image();
}
