/*
 * Builds image bytes for the decoder and loader tests: ordinary pictures encoded by Qt, a PNG
 * assembled by hand from zlib-compressed rows, an SVG and a fixed GIF. encoded() covers the
 * formats Qt can write. bombPng() relies on pngChunk() to frame its header and pixel data as
 * chunks with lengths and checksums, so the file is well formed and only its size is extreme.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QtEndian>

#include <zlib.h>

// Pictures as other people might send them, good and hostile.
namespace HostileImages {

inline QByteArray encoded(const QColor &colour, const char *format, QSize size = {8, 8})
{
    // Filled with one colour, the 8 × 8 default keeps the bytes small; callers pass a size when
    // the dimensions are under test.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    // The length field counts the data only, not the four-byte type.
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    // The CRC-32 covers type and data together, which is why body is built first.
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))),
        crc.data());
    return out + crc;
}

// A complete one-bit grey PNG of side × side pixels, all black: a few
// kilobytes that would decode to side² × 4 bytes.
inline QByteArray bombPng(int side)
{
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(side), header.data());
    qToBigEndian<quint32>(quint32(side), header.data() + 4);
    header[8] = 1; // bit depth; colour type 0 (grey), the rest 0
    // One filter byte, then one bit per pixel rounded up: a 20000-pixel row takes 1 + 2500 = 2501
    // bytes, all zero, meaning no filter and black.
    const int rowBytes = 1 + (side + 7) / 8;
    z_stream z{};
    deflateInit(&z, 9);
    const QByteArray row(rowBytes, '\0');
    QByteArray compressed;
    char out[65536];
    for (int y = 0; y < side; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = uInt(row.size());
        // Only the last row finishes the stream; earlier rows let zlib keep buffering.
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        // Output is drained in 64 KiB pieces until a call leaves room unused, so no compressed
        // byte stays inside z.
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            compressed.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // Signature, then header, pixel data and the empty end chunk, in the order a PNG reader
    // expects.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", compressed) + pngChunk("IEND", {});
}

inline QByteArray svg()
{
    // Small enough for Qt's own allocation limit: only the format check stops it.
    return QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
                             "height=\"64\"><rect width=\"100%\" height=\"100%\"/></svg>");
}

// A 400 × 200 red GIF (Qt has no GIF writer), written by ImageMagick.
inline QByteArray redGif400x200()
{
    return QByteArray::fromHex("4749463839619001c800f00000ff000000000021f90400000000002c00000000"
                               "9001c8000002fe848fa9cbed0fa39cb4da8bb3debcfb0f86e24896e689a6eaca"
                               "b6ee0bc7f24cd7f68de7facef7fe0f0c0a87c4a2f1884c2a97cca6f3098d4aa7"
                               "d4aaf58acd6ab7dcaef70b0e8bc7e4b2f98c4eabd7ecb6fb0d8fcbe7f4bafd8e"
                               "cfebf7fcbeff0f182838485868788898a8b8c8d8e8f808192939495969798999"
                               "a9b9c9d9e9f9091a2a3a4a5a6a7a8a9aaabacadaeafa0a1b2b3b4b5b6b7b8b9b"
                               "abbbcbdbebfb0b1c2c3c4c5c6c7c8c9cacbcccdcecfc0c1d2d3d4d5d6d7d8d9d"
                               "adbdcdddedfd0d1e2e3e4e5e6e7e8e9eaebecedeeefe0e1f2f3f4f5f6f7f8f9f"
                               "afbfcfdfefff0f30a0c081040b1a3c8830a1c2850c1b3a7c0831a2c489142b5a"
                               "bc8831a3c68b8d1c3b7afc0832a4c891244b9a3c8932a5ca952c5bba7c0933a6"
                               "cc99346bdabc8933a7ce9d3c7bfafc0934a8d0a1448b1a3d8a34a9d2a54c9b3a"
                               "7d0a35aad4a954ab5abd8a35abd6ad5cbb7afd0a36acd8b164cb9a3d8b36adda"
                               "b56cdbba7d0b37aedcb974ebdabd8b37afdebd7cfbfafd0b38b0e0c1840b1b3e"
                               "8c38b1e2c58c1b3b7e0c39b2e4c9cc0a00003b");
}

} // namespace HostileImages
