// Drives geomexport::decodeDocumentsReply on the input as a data session's documents reply, then
// geomexport::mergeMetadataDocuments over every received document for each document kind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/MetadataDocuments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    geomexport::DocumentMap documents;
    std::string error;
    const bool ok =
        geomexport::decodeDocumentsReply(reinterpret_cast<const char*>(data), size, documents, error);
    if (ok != error.empty()) __builtin_trap();
    std::vector<std::string> ids;
    for (const auto& entry : documents) ids.push_back(entry.first);
    ids.push_back("absent");
    for (int kind = 0; kind <= 9; ++kind) {
        kx::kxVariant::kxVariantMapImpl target;
        geomexport::mergeMetadataDocuments(target, ids, documents, kind, error);
    }
    return 0;
}
