/*
 * Supports the record reader with key matching and small helpers for each source type. fieldIndex
 * turns a parsed-tree key into a field index: short ASCII keys go through a byte-level copy of the
 * key rule, and all other keys through wireKeyToField. The absent, readInteger and asSource
 * overloads let one RecordReader template treat QJsonValue elements and tree nodes alike.
 */
#include "core/DecodeReader.h"

#include <cstring>

namespace DecodeDetail {

namespace {

// The key rule for a key of plain ASCII, written into `out` (room for `size`
// bytes); returns the converted length.
qsizetype asciiKeyToField(const char *key, qsizetype size, char *out)
{
    qsizetype begin = 0;
    while (begin < size && key[begin] == '_')
        ++begin;
    // An empty key or one made only of underscores is copied unchanged, as wireKeyToField does.
    if (begin == size) {
        std::memcpy(out, key, size_t(size));
        return size;
    }
    qsizetype end = size;
    while (key[end - 1] == '_')
        --end;
    qsizetype pieces = 1;
    // The output is never longer than the input, so the caller's buffer of size bytes always has
    // room.
    for (qsizetype i = begin; i < end; ++i)
        pieces += key[i] == '_' && key[i + 1] != '_';
    if (pieces == 1) {
        std::memcpy(out, key, size_t(size));
        return size;
    }
    qsizetype n = 0;
    for (qsizetype i = 0; i < begin; ++i)
        out[n++] = '_';
    bool first = true;
    bool pieceStart = true;
    for (qsizetype i = begin; i < end; ++i) {
        const char c = key[i];
        if (c == '_') {
            first = false;
            pieceStart = true;
            continue;
        }
        const bool upper = !first && pieceStart;
        // Changes case only for ASCII letters, by 32, so "avatar_URL" becomes "avatarUrl" and
        // digits pass through unchanged.
        out[n++] = upper ? ((c >= 'a' && c <= 'z') ? char(c - 32) : c)
                         : ((c >= 'A' && c <= 'Z') ? char(c + 32) : c);
        pieceStart = false;
    }
    for (qsizetype i = end; i < size; ++i)
        out[n++] = '_';
    return n;
}

} // namespace

qsizetype fieldIndex(const FieldTable &table, const JsonDom::Ref &key)
{
    const char *data = nullptr;
    qsizetype size = 0;
    char buffer[64];
    // Keys longer than the 64-byte buffer, or keys without raw text, take the general path below.
    if (key.rawText(&data, &size) && size <= qsizetype(sizeof buffer)) {
        bool ascii = true;
        for (qsizetype i = 0; i < size && ascii; ++i)
            ascii = static_cast<unsigned char>(data[i]) < 0x80;
        if (ascii) {
            const qsizetype length = asciiKeyToField(data, size, buffer);
            const QLatin1StringView field(buffer, length);
            // Comparing the buffer against the camel names avoids building a QString for each key.
            for (qsizetype i = 0; i < table.size(); ++i) {
                if (table.camel(i) == field)
                    return i;
            }
            return -1;
        }
    }
    // Non-ASCII or long keys go through the full Unicode key rule.
    return table.indexOf(wireKeyToField(key.toString()));
}

bool absent(const QJsonValueConstRef &v)
{
    // Both null and undefined count as absent, so an explicit null is handled like a missing
    // field.
    const QJsonValue::Type type = v.type();
    return type == QJsonValue::Null || type == QJsonValue::Undefined;
}
bool absent(const JsonDom::Ref &v)
{
    return v.isNull();
}

bool readInteger(const QJsonValueConstRef &v, qint64 *out)
{
    if (!v.isDouble())
        return false;
    // toInteger() falls back to its argument when the number is not an exact
    // 64-bit integer; two different fallbacks tell the cases apart.
    const qint64 first = v.toInteger(0);
    if (first != v.toInteger(1))
        return false;
    *out = first;
    return true;
}
bool readInteger(const JsonDom::Ref &v, qint64 *out)
{
    return v.toInteger(out);
}

QJsonValue asSource(const QJsonValueConstRef &v)
{
    // Copies the element into a QJsonValue so that the QJsonValue overload of Decoder<T>::decode
    // is chosen.
    return QJsonValue(v);
}
const JsonDom::Ref &asSource(const JsonDom::Ref &v)
{
    return v;
}

} // namespace DecodeDetail
