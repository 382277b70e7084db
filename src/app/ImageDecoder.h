#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Decodes pictures that other people send: only PNG, JPEG, GIF and WebP,
// recognised by their first bytes (never by a name or a declared type), no
// larger than kMaxSide on either side, and decoded at the size they are shown.
namespace ImageDecoder {

inline constexpr int kMaxSide = 4096;
// Downloads of pictures stop past this many bytes.
inline constexpr qint64 kMaxBytes = 25 * 1024 * 1024;

enum class Refusal {
    None,
    UnknownFormat, // not one of the four formats (SVG, TIFF, MNG, text …)
    TooLarge,      // wider or taller than kMaxSide, or no size at all in the header
    Unreadable,    // the decoder gave up (truncated, corrupt)
};

struct Decoded {
    QImage image;
    Refusal refusal = Refusal::None;
    bool shrunk = false; // decoded smaller than the picture's own size
};

// The image reader's format name for the bytes ("png", "jpeg", "gif",
// "webp"), or empty for anything else.
QByteArray formatOf(const QByteArray &bytes);

// `box` is the area shown, in device pixels: the picture is shrunk to fit
// it (Qt::KeepAspectRatio) or to cover it (Qt::KeepAspectRatioByExpanding),
// never enlarged. An empty box keeps the picture's own size.
Decoded decode(const QByteArray &bytes, QSize box, Qt::AspectRatioMode mode);

} // namespace ImageDecoder
