/*
 * Paints an avatar as a remote picture clipped to a circle, with a coloured disc bearing the
 * name's initial as the placeholder until the picture is shown. AvatarView forwards url and name
 * to its two children and sizes itself and the image through setDiameter. The disc's colour is
 * derived from the name, so equal names share a colour.
 */
#include "app/AvatarView.h"

#include "app/AvatarColor.h"
#include "app/RemoteImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>

AvatarFallback::AvatarFallback(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void AvatarFallback::setName(const QString &name)
{
    // Repaints only on an actual change.
    if (name == m_name)
        return;
    m_name = name;
    update();
}

QString AvatarFallback::initial(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    // A grapheme may span several code units, e.g. a letter with a combining accent, so the name
    // is cut at the first boundary. 1 is the fallback if no boundary is found.
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : 1).toUpper();
}

qreal AvatarFallback::fontSize(int diameter)
{
    // For a 32 px disc this gives 13.44; below 24 px the 10 px floor applies.
    return std::max(diameter * 0.42, 10.0);
}

void AvatarFallback::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int diameter = std::min(width(), height());
    const QRectF disc((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AvatarColor::color(m_name));
    painter.drawEllipse(disc);

    QFont font = this->font();
    // Sizes are in device-independent pixels; QFont wants points.
    font.setPointSizeF(fontSize(diameter) * 72.0 / logicalDpiY());
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(disc, Qt::AlignCenter, initial(m_name));
}

AvatarView::AvatarView(QWidget *parent) : AvatarView(QUrl(), QString(), 32, parent) {}

AvatarView::AvatarView(const QUrl &url, const QString &name, int size, QWidget *parent)
    : QWidget(parent), m_image(new RemoteImage(this)), m_fallback(new AvatarFallback)
{
    m_fallback->setName(name);
    m_image->setPlaceholder(m_fallback);
    m_image->setContentPainter([](QPainter &painter, const QRect &rect, const QImage &image) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect));
        painter.setClipPath(circle);
        RemoteImage::paintScaledToFill(painter, rect, image);
    });
    m_image->setUrl(url);
    setDiameter(size);
}

void AvatarView::setUrl(const QUrl &url)
{
    m_image->setUrl(url);
}

void AvatarView::setName(const QString &name)
{
    m_fallback->setName(name);
}

void AvatarView::setDiameter(int size)
{
    // Sizes below 1 are raised to 1 so the widget is never zero-sized.
    m_size = std::max(size, 1);
    setFixedSize(m_size, m_size);
    m_image->setGeometry(0, 0, m_size, m_size);
}

QUrl AvatarView::url() const
{
    return m_image->url();
}

QString AvatarView::name() const
{
    return m_fallback->name();
}

bool AvatarView::showsPicture() const
{
    return m_image->showsImage();
}
