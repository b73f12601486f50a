// Drives geomexport::decodeHierarchyReply on the input as a data session's hierarchy reply, and
// geomexport::decodePlacement on it as a placement block.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/HierarchyReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<tq::solvers::HierarchyExportResult> records;
    std::string error;
    const bool ok =
        geomexport::decodeHierarchyReply(reinterpret_cast<const char*>(data), size, records, error);
    if (ok != error.empty()) __builtin_trap();
    geomexport::decodePlacement(data, size);
    return 0;
}
