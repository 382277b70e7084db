#include "app/RemoteImage.h"

#include "app/ImageLoader.h"

#include <QPainter>

RemoteImage::RemoteImage(QWidget *parent) : QWidget(parent), m_loader(new ImageLoader(this))
{
    connect(m_loader, &ImageLoader::imageChanged, this, &RemoteImage::imageChanged);
}

void RemoteImage::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    if (isVisible())
        startLoad();
}

void RemoteImage::setContentPainter(ContentPainter painter)
{
    m_painter = std::move(painter);
    update();
}

void RemoteImage::setPlaceholder(QWidget *placeholder)
{
    delete m_placeholder;
    m_placeholder = placeholder;
    if (m_placeholder) {
        m_placeholder->setParent(this);
        m_placeholder->setGeometry(rect());
        m_placeholder->setVisible(!showsImage());
    }
}

bool RemoteImage::showsImage() const
{
    return !m_loader->image().isNull();
}

void RemoteImage::paintScaledToFill(QPainter &painter, const QRect &rect, const QImage &image)
{
    // The largest part of the image with the target's proportions, centred.
    QRect source(QPoint(0, 0), rect.size().scaled(image.size(), Qt::KeepAspectRatio));
    source.moveCenter(image.rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, image, source);
}

void RemoteImage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startLoad();
}

void RemoteImage::startLoad()
{
    // Re-showing while the same address is on its way keeps that download.
    // A failed picture is asked for again (ImageRetry decides when).
    if (m_loader->url() == m_url && (m_loader->isLoading() || showsImage()))
        return;
    // Decoded to cover the widget, as it is painted by default.
    const QSize box = (QSizeF(size()) * devicePixelRatioF()).toSize();
    m_loader->load(m_url, box, Qt::KeepAspectRatioByExpanding);
}

void RemoteImage::imageChanged()
{
    if (m_placeholder)
        m_placeholder->setVisible(!showsImage());
    update();
}

void RemoteImage::paintEvent(QPaintEvent *)
{
    const QImage image = m_loader->image();
    if (image.isNull() || !m_painter)
        return;
    QPainter painter(this);
    m_painter(painter, rect(), image);
}

void RemoteImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_placeholder)
        m_placeholder->setGeometry(rect());
}
