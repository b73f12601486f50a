// Drives the job rows of a conversion job file over arbitrary bytes: the row iterator, the row
// parser (JSON, job schema, paths) and the unique id / result path check, as the first pass reads
// them (the cache check aside).

#include <cstddef>
#include <cstdint>

#include "base/kxIoDeviceByteContainer.h"
#include "generator/psconverter/driver/JobFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(data), size);
    kx::json::XNDJsonIterator rows(device, nullptr, 1 << 20);
    tq::server::structure::JobUnicityChecker unicity;
    const char* row = nullptr;
    size_t rowSize = 0;
    while (rows.next(row, rowSize)) {
        tq::server::structure::ipc::Job job;
        job.tempFolder = "/tmp/run";
        if (!tq::server::structure::parseJobRow(row, rowSize, job, "/jobs") || !job.isValid() ||
            !unicity.accept(job)) {
            break;
        }
    }
    return 0;
}
