#include "app/ImageLoader.h"

#include "app/ImageCache.h"
#include "app/SharedNetwork.h"
#include "core/SignalOrDestroyed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

QImage decode(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

} // namespace

ImageLoader::ImageLoader(QObject *parent) : QObject(parent) {}

ImageLoader::~ImageLoader()
{
    ++m_generation;
    if (m_reply)
        m_reply->abort();
}

void ImageLoader::cancel()
{
    ++m_generation;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->abort();
    }
    setLoading(false);
}

void ImageLoader::load(const QUrl &url)
{
    cancel();
    m_url = url;
    const QImage cached = ImageCache::find(url);
    if (!cached.isNull()) {
        setImage(cached);
        return;
    }
    setImage(QImage());
    if (!url.isValid() || url.isEmpty())
        return;
    download(url, m_generation);
}

QCoro::Task<> ImageLoader::download(QUrl url, quint64 generation)
{
    QPointer<ImageLoader> self(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = SharedNetwork::manager()->get(request);
    m_reply = reply;
    setLoading(true);

    if (!reply->isFinished() && !co_await SignalOrDestroyed(reply, &QNetworkReply::finished)) {
        // The shared network went away with the reply (the program is ending).
        if (self && generation == m_generation)
            setLoading(false);
        co_return;
    }
    reply->deleteLater();
    // Cancelled or destroyed meanwhile: touch nothing else.
    if (!self || generation != self->m_generation)
        co_return;
    m_reply = nullptr;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200) {
        setLoading(false);
        emit finished();
        co_return;
    }

    const QImage image = co_await QtConcurrent::run(decode, reply->readAll());
    if (!self || generation != self->m_generation)
        co_return; // cancelled while decoding: not cached, not shown
    setLoading(false);
    if (!image.isNull()) {
        ImageCache::insert(url, image);
        setImage(image);
    }
    emit finished();
}

void ImageLoader::setImage(const QImage &image)
{
    if (image.isNull() && m_image.isNull())
        return;
    m_image = image;
    emit imageChanged();
}

void ImageLoader::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}
