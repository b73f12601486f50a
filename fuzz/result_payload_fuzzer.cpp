// Drives tq::server::structure::ipc::decodeResult (the result payload the conversion driver reads
// from a worker process) over arbitrary bytes, then re-encodes what decoded.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "generator/psconverter/records/JobPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> payload(reinterpret_cast<const char*>(data),
                                    reinterpret_cast<const char*>(data) + size);
    ConversionJobResult result;
    if (tq::server::structure::ipc::decodeResult(payload, result)) {
        std::vector<char> again;
        tq::server::structure::ipc::encodeResult(result, again);
        result.byteSize();
    }
    return 0;
}
