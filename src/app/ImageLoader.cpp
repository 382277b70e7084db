/*
 * Loads one picture per ImageLoader, first from ImageCache, otherwise by a size-capped download
 * and a decode on another thread. Each load and each cancel raises m_generation. The download
 * coroutine carries the generation it started with and compares it after each co_await, so a
 * download that was overtaken changes nothing. Failures and successes are reported to ImageRetry.
 * A decoded picture goes into the cache under its box only when it was shrunk, and under an empty
 * box when it is at its own size.
 */
#include "app/ImageLoader.h"

#include "app/FileCredentials.h"
#include "app/ImageCache.h"
#include "app/ImageDecoder.h"
#include "app/ImageRetry.h"
#include "app/SharedNetwork.h"
#include "core/SignalOrDestroyed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

constexpr int kTransferTimeoutMs = 30000;

// Stops a download whose announced or received size passes the bound.
void capSize(QNetworkReply *reply)
{
    // The isRunning check keeps a second report past the bound from aborting again.
    const auto tooLarge = [reply](qint64 bytes) {
        if (bytes > ImageDecoder::kMaxBytes && reply->isRunning())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
        // Without a Content-Length header this reads 0, which never trips the bound.
        tooLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [tooLarge](qint64 received, qint64 total) {
                         // total is -1 when unknown, so then only received counts; for example 26
                         // MiB received is past the 25 MiB bound and aborts.
                         tooLarge(received);
                         tooLarge(total);
                     });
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
    // The generation rises before the abort, so the coroutine, woken by the aborted reply, finds
    // it stale and returns.
    ++m_generation;
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->abort();
    }
    setLoading(false);
}

void ImageLoader::load(const QUrl &url, QSize box, Qt::AspectRatioMode mode)
{
    cancel();
    m_url = url;
    m_box = box;
    // A cached picture is shown without asking ImageRetry and without emitting finished.
    const QImage cached = ImageCache::find(url, box);
    if (!cached.isNull()) {
        setImage(cached);
        return;
    }
    // Clearing the image keeps the previous address's picture from showing for the new one.
    setImage(QImage());
    // An address still in its back-off is not downloaded and emits no finished.
    if (!url.isValid() || url.isEmpty() || !ImageRetry::mayTry(url))
        return;
    download(url, box, mode, m_generation);
}

QCoro::Task<> ImageLoader::download(QUrl url, QSize box, Qt::AspectRatioMode mode,
                                    quint64 generation)
{
    // The loader can be destroyed while the coroutine is suspended; self then reads null.
    QPointer<ImageLoader> self(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    FileCredentials::prepare(request);
    QNetworkReply *reply = SharedNetwork::manager()->get(request);
    capSize(reply);
    m_reply = reply;
    setLoading(true);

    if (!reply->isFinished() && !co_await SignalOrDestroyed(reply, &QNetworkReply::finished)) {
        // The shared network went away with the reply (the program is ending).
        if (self && generation == m_generation)
            setLoading(false);
        co_return;
    }
    // The reply is deleted even when stale; deleteLater keeps it readable for the code below.
    reply->deleteLater();
    // Cancelled or destroyed meanwhile: touch nothing else.
    if (!self || generation != self->m_generation)
        co_return;
    // Only the current download clears m_reply; a stale one would drop a newer reply.
    m_reply = nullptr;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer without an HTTP status counts as failed, as does a body past the bound.
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200 ||
        reply->bytesAvailable() > ImageDecoder::kMaxBytes) {
        ImageRetry::failed(url);
        setLoading(false);
        emit finished();
        co_return;
    }

    // readAll hands the bytes to the decode task, so the reply is not touched off the main thread.
    const ImageDecoder::Decoded decoded =
        co_await QtConcurrent::run(ImageDecoder::decode, reply->readAll(), box, mode);
    if (!self || generation != self->m_generation)
        co_return; // cancelled while decoding: not cached, not shown
    setLoading(false);
    if (decoded.image.isNull()) {
        ImageRetry::failed(url);
    } else {
        ImageRetry::succeeded(url);
        // At its own size it serves every box.
        ImageCache::insert(url, decoded.image, decoded.shrunk ? box : QSize());
        setImage(decoded.image);
    }
    emit finished();
}

void ImageLoader::setImage(const QImage &image)
{
    // Two null images in a row emit nothing.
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
