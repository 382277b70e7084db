#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkReply;

// Loads one picture at a time through the shared cache: a cached picture
// shows at once, anything else is downloaded (with the file credentials of
// its address, never a cookie; at most ImageDecoder::kMaxBytes) and decoded
// off the main thread within ImageDecoder's limits, at the size shown. An
// address that failed lately is not asked for again until its back-off has
// passed (ImageRetry). A new load cancels the running one.
class ImageLoader : public QObject {
    Q_OBJECT
    // Null while loading or when loading failed.
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)

public:
    explicit ImageLoader(QObject *parent = nullptr);
    ~ImageLoader() override;

    QImage image() const { return m_image; }
    bool isLoading() const { return m_loading; }
    QUrl url() const { return m_url; }
    QSize box() const { return m_box; }

    // `box` is the area shown in device pixels (see ImageDecoder::decode);
    // an empty box decodes at the picture's own size.
    void load(const QUrl &url, QSize box = {}, Qt::AspectRatioMode mode = Qt::KeepAspectRatio);
    void cancel();

signals:
    void imageChanged();
    void loadingChanged();
    // A download ended (loaded, failed or refused); not emitted when cancelled
    // nor when the address is still in its back-off.
    void finished();

private:
    QCoro::Task<> download(QUrl url, QSize box, Qt::AspectRatioMode mode, quint64 generation);
    void setImage(const QImage &image);
    void setLoading(bool loading);

    QImage m_image;
    QUrl m_url;
    QSize m_box;
    bool m_loading = false;
    quint64 m_generation = 0;
    QPointer<QNetworkReply> m_reply;
};
