// Drives tq::server::structure::ipc::decodeJob (the job payload a worker process reads from its
// parent) over arbitrary bytes, then re-encodes what decoded.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "generator/psconverter/records/JobPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<char> payload(reinterpret_cast<const char*>(data),
                                    reinterpret_cast<const char*>(data) + size);
    tq::server::structure::ipc::Job job;
    if (tq::server::structure::ipc::decodeJob(payload, job)) {
        std::vector<char> again;
        tq::server::structure::ipc::encodeJob(job, again);
    }
    return 0;
}
