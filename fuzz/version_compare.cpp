// Version comparison of the update checker: two versions from the feed.
#include "FuzzInput.h"

#include "app/UpdateChecker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto fields = FuzzInput::fields(FuzzInput::bytes(data, size), 2);
    const QString a = QString::fromUtf8(fields[0]);
    const QString b = QString::fromUtf8(fields[1]);
    UpdateChecker::numericParts(a);
    // A strict order: never newer both ways, never newer than itself.
    if ((UpdateChecker::isNewer(a, b) && UpdateChecker::isNewer(b, a)) ||
        UpdateChecker::isNewer(a, a))
        __builtin_trap();
    return 0;
}
