// Message HTML import and layout: a body as other people send it, rendered
// by the message view at two widths on the offscreen platform.
#include "FuzzInput.h"
#include "GuiApp.h"

#include "text/MessageBodyView.h"
#include "text/MessageRenderer.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startGuiApp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bodies are capped by the service; layout time grows with the text.
    if (size > 64 * 1024)
        return 0;
    const QString html = QString::fromUtf8(FuzzInput::bytes(data, size));
    MessageRenderer::strippedText(html);
    MessageBodyView view(html);
    view.heightForWidth(600);
    view.heightForWidth(120);
    view.resize(400, view.heightForWidth(400));
    // Painting exercises the view's own decoration (quote bars, code boxes).
    view.grab();
    return 0;
}
