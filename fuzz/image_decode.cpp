// Pictures other people send, through the bounded decoder: the format
// chosen by the first bytes, the size read before any pixel, the picture
// decoded at the size shown (an attachment's box or an avatar's).
#include "FuzzInput.h"

#include "app/ImageDecoder.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The image plug-ins (JPEG, GIF, WebP) load through the application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzInput::bytes(data, size);
    // Both shapes in turn, chosen by the input so the fuzzer can steer it.
    const bool avatar = size % 2 == 1;
    const QSize box = avatar ? QSize(72, 72) : QSize(840, 560);
    const auto decoded = ImageDecoder::decode(
        bytes, box, avatar ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    const QImage &image = decoded.image;
    if (ImageDecoder::formatOf(bytes).isEmpty() && !image.isNull())
        __builtin_trap(); // a format other than the four was decoded
    if (image.isNull() != (decoded.refusal != ImageDecoder::Refusal::None))
        __builtin_trap();
    if (image.width() > ImageDecoder::kMaxSide || image.height() > ImageDecoder::kMaxSide)
        __builtin_trap();
    return 0;
}
