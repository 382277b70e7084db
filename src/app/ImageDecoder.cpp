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

namespace {

// A GIF's canvas (its "logical screen") is what Qt allocates, while the
// reader reports the first frame's size: a 6 × 6 frame on a 64,000-pixel-wide
// canvas would pass a check of the frame alone.
QSize gifCanvas(const QByteArray &bytes)
{
    if (bytes.size() < 10)
        return {};
    const auto u16 = [&bytes](int at) {
        return int(quint8(bytes.at(at))) | (int(quint8(bytes.at(at + 1))) << 8);
    };
    return {u16(6), u16(8)};
}

bool fitsTheLimit(QSize size)
{
    return size.width() <= kMaxSide && size.height() <= kMaxSide;
}

} // namespace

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
    if (!size.isValid() || size.isEmpty() || !fitsTheLimit(size))
        return {{}, Refusal::TooLarge};
    if (format == "gif" && !fitsTheLimit(gifCanvas(bytes)))
        return {{}, Refusal::TooLarge};
    // No decoder may allocate more than the largest picture allowed takes.
    reader.setAllocationLimit(int(qint64(kMaxSide) * kMaxSide * 4 / (1024 * 1024)));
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
    if (!fitsTheLimit(image.size()))
        return {{}, Refusal::TooLarge};
    return {image, Refusal::None, shrunk};
}

} // namespace ImageDecoder
