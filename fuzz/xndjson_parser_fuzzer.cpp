// Drives kx::json::kxIoDeviceXNDJsonParser::writeBytes and finalizeXNDJsonParsing: the first input
// byte gives the write size, the rest is the stream; the row callback refuses rows with an "error" key.

#include <cstddef>
#include <cstdint>

#include "gravik/kxIoDeviceXNDJsonParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    kx::json::kxIoDeviceXNDJsonParser parser([](const char*, size_t) { return true; },
                                             [](const kx::kxVariant::kxVariantMapImpl& row, const char*,
                                                size_t) { return row.count("error") == 0; },
                                             4096);
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    for (size_t pos = 0; pos < length; pos += piece) {
        const size_t n = length - pos < piece ? length - pos : piece;
        if (parser.writeBytes(stream + pos, n) != n) break;
    }
    (void)parser.finalizeXNDJsonParsing();
    return 0;
}
