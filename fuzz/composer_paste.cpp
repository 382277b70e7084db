// The composer's paste path: clipboard data with any of HTML, plain text and
// image bytes, pasted into a composer that already holds formatted text,
// then sent (serialised).
#include "FuzzInput.h"
#include "GuiApp.h"

#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"

#include <QMimeData>

namespace {

// Paste as Ctrl+V does it, without the system clipboard: the protected
// handler reached through a member pointer (no cast of the object).
class PasteTarget : public ComposerTextView {
public:
    static constexpr auto paste = &PasteTarget::insertFromMimeData;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startGuiApp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    // Fields: mime formats present ("html text png tiff"), HTML, text, image bytes.
    const auto fields = FuzzInput::fields(FuzzInput::bytes(data, size), 4);
    QMimeData mime;
    const QByteArray which = fields[0];
    if (which.contains("html"))
        mime.setHtml(QString::fromUtf8(fields[1]));
    if (which.contains("text"))
        mime.setText(QString::fromUtf8(fields[2]));
    if (which.contains("png"))
        mime.setData(QStringLiteral("image/png"), fields[3]);
    if (which.contains("tiff"))
        mime.setData(QStringLiteral("image/tiff"), fields[3]);

    ComposerController controller;
    RichComposerView view(&controller, 14);
    int images = 0;
    controller.onPasteImage = [&](const QByteArray &png, const QString &, const QString &) {
        if (png.isEmpty())
            __builtin_trap();
        ++images;
    };
    ComposerTextView *editor = view.editor();
    editor->insertPlainText(QStringLiteral("before **b** "));
    controller.toggleQuote();
    (editor->*PasteTarget::paste)(&mime);
    controller.textDidChange();
    controller.serialize();
    controller.text();
    return 0;
}
