// Drives tq::ReadReplicationPage (a page of the directory's ordered document-id listing) over
// arbitrary bytes: a refused page leaves no entry, an accepted one used every byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/DocStoreDocIt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::pair<std::string, uint8_t>> entries;
    std::string error;
    const bool read = tq::ReadReplicationPage(reinterpret_cast<const char*>(data), size, entries, error);
    if (!read && (!entries.empty() || error.empty())) std::abort();
    if (read) {
        size_t used = 5;
        for (const auto& entry : entries) used += 5 + entry.first.size();
        if (used != size) std::abort();
    }
    return 0;
}
