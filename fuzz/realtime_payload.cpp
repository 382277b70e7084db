// Realtime frames: the envelope {"type", "d"}, then its payload (and, for
// list-valued payloads, the whole frame's value) into every record shape, as
// the application state decodes them.
#include "FuzzInput.h"
#include "WireRecords.h"

#include "core/WSProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame = FuzzInput::bytes(data, size);
    auto decodeAll = [](const QJsonValue &value) {
        forEachRecord(value, []<class T>(const QJsonValue &v) {
            consume(Decoder<T>::decode(v));
            consume(Decoder<QList<T>>::decode(v));
            consume(Decoder<std::optional<T>>::decode(v));
        });
    };
    if (const auto envelope = WSProtocol::parse(frame)) {
        decodeAll(QJsonValue(envelope->data));
        // What goes out is read back alike.
        const auto again = WSProtocol::parse(WSProtocol::encode(envelope->type, envelope->data));
        if (!again || again->type != envelope->type || again->data != envelope->data)
            __builtin_trap();
    }
    if (const auto value = parseJsonValue(frame); value.ok())
        decodeAll(value.value());
    return 0;
}
