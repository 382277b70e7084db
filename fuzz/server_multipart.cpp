// The local server's multipart/form-data parser: a Content-Type header
// line, then the body.
#include "FuzzInput.h"

#include "server/Multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzInput::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray header = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);
    if (const auto parts = corvalen::server::parseMultipart(header, body)) {
        qsizetype total = 0;
        for (const auto &part : *parts)
            total += part.data.size();
        // Parts are cut out of the body, never made up.
        if (total > body.size())
            __builtin_trap();
    }
    return 0;
}
