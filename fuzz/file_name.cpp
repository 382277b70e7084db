// The names of files other people send, as offered in Save As and created in
// the private download folder: whatever the bytes, the name stays one plain
// file name inside the folder.
#include "FuzzInput.h"

#include "app/FileNames.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = FileNames::sanitised(QString::fromUtf8(FuzzInput::bytes(data, size)));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        __builtin_trap();
    if (name.toUtf8().size() > FileNames::kMaxBytes)
        __builtin_trap();
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\<>:\"|?*").contains(c))
            __builtin_trap();
        if (c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            __builtin_trap();
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        __builtin_trap();
    // A name already made safe stays as it is.
    if (FileNames::sanitised(name) != name)
        __builtin_trap();
    return 0;
}
