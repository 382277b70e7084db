#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QUrl>

class ImageLoader;

// Pictures for painted rows: a cached picture at once, anything else loaded
// in the background (one loader per address) and announced when it arrives.
class ImageFetcher : public QObject {
    Q_OBJECT

public:
    explicit ImageFetcher(QObject *parent = nullptr);

    // The picture, or a null image while it loads or when it failed.
    QImage image(const QUrl &url);

signals:
    void imageReady(const QUrl &url);

private:
    QHash<QUrl, ImageLoader *> m_loaders;
};
