#include "app/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace ImageDecoder {

QByteArray formatOf(const QByteArray &bytes)
{
    const auto starts = [&bytes](const char *magic, qsizetype size, qsizetype at = 0) {
        return bytes.size() >= at + size &&
               QByteArrayView(bytes).sliced(at, size) == QByteArrayView(magic, size);
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return QByteArrayLiteral("png");
    if (starts("\xff\xd8\xff", 3))
        return QByteArrayLiteral("jpeg");
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return QByteArrayLiteral("gif");
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return QByteArrayLiteral("webp");
    return {};
}

Decoded decode(const QByteArray &bytes, QSize box, Qt::AspectRatioMode mode)
{
    const QByteArray format = formatOf(bytes);
    if (format.isEmpty())
        return {{}, Refusal::UnknownFormat};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // The header's size, before a single pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kMaxSide || size.height() > kMaxSide)
        return {{}, Refusal::TooLarge};
    bool shrunk = false;
    if (!box.isEmpty()) {
        // The box is for the picture as shown, which a quarter turn transposes.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            box.transpose();
        const QSize shown = size.scaled(box, mode);
        shrunk = shown.width() < size.width() && shown.height() < size.height();
        if (shrunk)
            reader.setScaledSize(shown.expandedTo(QSize(1, 1)));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {{}, Refusal::Unreadable};
    return {image, Refusal::None, shrunk};
}

} // namespace ImageDecoder
