#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>

class ImageLoader;

// Pictures for painted rows: a cached picture at once, anything else loaded
// in the background (one loader per address and size, gone once the picture
// is in the shared cache) and announced when it arrives. A picture that
// failed is asked for again when a row asks after its back-off
// (ImageRetry); one the cache has let go is loaded again.
class ImageFetcher : public QObject {
    Q_OBJECT

public:
    explicit ImageFetcher(QObject *parent = nullptr);

    // The picture decoded for `box` (device pixels, see ImageDecoder), or a
    // null image while it loads or when it failed.
    QImage image(const QUrl &url, QSize box, Qt::AspectRatioMode mode);
    int loading() const { return int(m_loaders.size()); }

signals:
    void imageReady(const QUrl &url);

private:
    QHash<QString, ImageLoader *> m_loaders;
};
