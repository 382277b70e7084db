// The hexadecimal colour parser (group colours, theme texts).
#include "FuzzInput.h"

#include "theme/Theme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzInput::bytes(data, size);
    const QColor fromUtf8 = Theme::hex(QString::fromUtf8(bytes));
    const QColor fromLatin1 = Theme::hex(QString::fromLatin1(bytes));
    // Every input must give a valid colour, whether its bytes are read as UTF-8 or as Latin-1, so
    // any text, malformed or empty, still has to map to some valid colour.
    if (!fromUtf8.isValid() || !fromLatin1.isValid())
        __builtin_trap();
    return 0;
}
