// Reads the input as the uncompressed record of "directorybuilddata.bin.br"; a record that reads
// reads the same a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "skimwaveCore/zqDirectoryBuildData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zq::DirectoryBuildData record;
    std::string error;
    if (!zq::parseDirectoryBuildData(data, size, record, error)) return 0;
    zq::DirectoryBuildData again;
    const size_t count = record.sourceModels.size() + record.documents.size() + record.tagGroups.size();
    if (!zq::parseDirectoryBuildData(data, size, again, error) ||
        again.sourceModels.size() + again.documents.size() + again.tagGroups.size() != count) {
        std::abort();
    }
    return 0;
}
