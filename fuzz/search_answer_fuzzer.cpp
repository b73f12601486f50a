// Drives kx::elasticsearch::MultiThreadedDocumentGetter::ReadSearchHits, the reading of a search
// engine's "_search" answer into documents by id, over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "skimwaveCore/MultiThreadedDocumentGetter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    std::unordered_map<std::string, std::string> documents;
    std::string error;
    kx::elasticsearch::MultiThreadedDocumentGetter::ReadSearchHits(answer, documents, error);
    return 0;
}
