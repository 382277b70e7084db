#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

class QNetworkReply;

// Loads one image at a time through the shared cache: a cached address shows
// at once, anything else is downloaded (no credentials) and decoded off the
// main thread. A new load cancels the running one.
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

    void load(const QUrl &url);
    void cancel();

signals:
    void imageChanged();
    void loadingChanged();
    // A download ended (loaded, failed or refused); not emitted when cancelled.
    void finished();

private:
    QCoro::Task<> download(QUrl url, quint64 generation);
    void setImage(const QImage &image);
    void setLoading(bool loading);

    QImage m_image;
    QUrl m_url;
    bool m_loading = false;
    quint64 m_generation = 0;
    QPointer<QNetworkReply> m_reply;
};
