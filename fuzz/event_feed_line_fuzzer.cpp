// Drives tq::tqDirectoryEventFeedListener::ParseEventLine (one line of the directory's event feed).

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvane/tqDirectoryEventFeedListener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string type;
    kx::kxVariant::kxVariantMapImpl payload;
    const bool event = tq::tqDirectoryEventFeedListener::ParseEventLine(reinterpret_cast<const char*>(data),
                                                                        size, type, payload);
    // Traps on either mismatch: an event reported with an empty type, or a refused line that left
    // text in the type, which starts out empty.
    if (event == type.empty()) __builtin_trap();
    return 0;
}
