// Drives kx::plmxml::parseDocument and kx::plmxml::buildScene (the PLM XML driver's reader) over
// arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxMeshDrivers/kxPlmXmlMeshDriver.h"

// Parses the input as a document and, only if that succeeds, builds a scene from it with metadata
// loading on; the scene, warnings and error text go unchecked, so just a crash or sanitizer report
// counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::plmxml::Document document;
    std::string error;
    if (!kx::plmxml::parseDocument(reinterpret_cast<const char*>(data), size, document, error)) {
        return 0;
    }
    kx::LoadMeshOptions options;
    options.loadMetadata = true;
    kx::kxPointer<kx::kxNode> root;
    std::vector<std::string> warnings;
    kx::plmxml::buildScene(document, "fuzz", "/models", options, root, warnings, error);
    return 0;
}
