#pragma once
// Settings of the document index server: one process-wide record, filled by the docindexer command
// before the server starts and only read afterwards.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"

namespace tq {

struct DocIndexerParameters {
    static constexpr const char* kDefaultStaticFolder =
        "/usr/share/vorlane-perlanth-cli/resources/www/commonstatic";
    static constexpr uint64_t kDefaultMaxBulkRowBytes = uint64_t(256) << 20;

    kx::kxCancelInterface* stop = nullptr;  // stops the server (shutdown route); not owned, may be null
    std::string dumpIn;                     // file or folder loaded at start; empty: start empty
    std::string dumpOut;                    // file written at stop; empty: no dump
    std::string swapFolder;                 // folder of the swap file; empty: no swap file
    uint64_t memoryBudget = 0;              // document bytes kept in memory before swapping
    bool validate = false;                  // validate documents when indexing
    bool cleanup = false;                   // drop unexpected root members when indexing
    bool compress = false;                  // keep documents deflated
    bool httpCompress = false;              // allow compressed search answers
    int32_t dumpFormat = 0;                 // 0 "_index", 1 "dataonly", 2 "folder" (input only)
    std::string staticFolder = kDefaultStaticFolder;     // files of the static route
    uint64_t maxBulkRowBytes = kDefaultMaxBulkRowBytes;  // longest x-ndjson row of a bulk body (413 beyond)
};

// The process-wide record.
DocIndexerParameters& GetDocIndexerParameters();

}  // namespace tq
