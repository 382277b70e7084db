// REST answers: the bytes of a payload through the parsed tree into every
// record shape (alone, as a list, optional), as the API client decodes them.
#include "FuzzInput.h"
#include "WireRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzInput::bytes(data, size);
    JsonDom dom;
    if (!dom.parse(bytes)) {
        consume(decodeJson<Message>(bytes));
        return 0;
    }
    forEachRecord(dom.root(), []<class T>(const JsonDom::Ref &root) {
        consume(Decoder<T>::decode(root));
        consume(Decoder<QList<T>>::decode(root));
        consume(Decoder<std::optional<T>>::decode(root));
    });
    return 0;
}
