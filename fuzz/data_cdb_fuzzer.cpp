// Drives the metadata document step over the input as a 3.3 dump "data.cdb" (header words, then a
// body under the compression the header names), then the effectivity step over what it collected.
// The pack and the chunk files go to a scratch folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxSystem/testsupport/TempFolder.h"
#include "migration/from33to40/DocumentMigration.h"

namespace {

const std::string& folder() {
    static const std::string& path = kxtest::ProgramTempFolder("data_cdb_fuzz");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dump = folder() + "/data.cdb";
    FILE* file = std::fopen(dump.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    tq::migration::ferrylock::DocumentMigrationState state;
    // Small chunks: the chunk hand-over runs on small inputs too.
    if (tq::migration::ferrylock::migrateMetadataDocuments(dump, folder() + "/metadata.docs", 10, 0, state,
                                                           64)) {
        tq::migration::ferrylock::migrateEffectivities(state);
    }
    return 0;
}
