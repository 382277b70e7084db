#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class ImageLoader;

// Shows a downloaded picture, or a placeholder widget while there is none
// (still loading, or the load failed). Loads when shown and whenever the
// address changes, at the widget's size in device pixels.
class RemoteImage : public QWidget {
    Q_OBJECT

public:
    // How the loaded image is drawn into the widget's rectangle.
    using ContentPainter = std::function<void(QPainter &, const QRect &, const QImage &)>;

    explicit RemoteImage(QWidget *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);

    void setContentPainter(ContentPainter painter);
    // Takes ownership; it fills the widget while no image is shown.
    void setPlaceholder(QWidget *placeholder);
    QWidget *placeholder() const { return m_placeholder; }

    ImageLoader *loader() const { return m_loader; }
    bool showsImage() const;

    // Scaled to fill: aspect kept, the overflow cropped.
    static void paintScaledToFill(QPainter &painter, const QRect &rect, const QImage &image);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void startLoad();
    void imageChanged();

    QUrl m_url;
    ImageLoader *m_loader;
    QWidget *m_placeholder = nullptr;
    ContentPainter m_painter = &RemoteImage::paintScaledToFill;
};
