// Plain-text reduction of message bodies (notifications, the edit field).
#include "FuzzInput.h"

#include "text/HtmlToText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(FuzzInput::bytes(data, size));
    const QString text = htmlToText(html);
    // Reducing never invents text out of nothing.
    if (html.isEmpty() && !text.isEmpty())
        __builtin_trap();
    return 0;
}
