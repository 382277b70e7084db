#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// The entry point every target defines (libFuzzer's name).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace FuzzInput {

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// An input made of several fields, one after another, separated by a line
// "====" (so that seeds stay readable). Missing fields are empty.
inline QList<QByteArray> fields(const QByteArray &input, int count)
{
    static const QByteArray separator("\n====\n");
    QList<QByteArray> out;
    qsizetype at = 0;
    for (int i = 0; i < count - 1; ++i) {
        const qsizetype next = input.indexOf(separator, at);
        if (next < 0)
            break;
        out.append(input.mid(at, next - at));
        at = next + separator.size();
    }
    out.append(input.mid(at));
    while (out.size() < count)
        out.append(QByteArray());
    return out;
}

} // namespace FuzzInput
