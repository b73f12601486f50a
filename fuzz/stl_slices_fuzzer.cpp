// Drives the STL driver's load of a large binary STL over arbitrary bytes: a header, a facet count
// and facets made of the input, written as a file just large enough to be read in slices on a pool
// (or a byte longer or shorter, read whole). The mesh read on the pool must be the one read whole.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

// The bytes of every mesh's positions, normals and indices, depth first; empty when the load fails.
std::string meshBytes(const std::string& path, kx::ConcurrentPool* pool) {
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("stl", kx::LoadMeshOptions());
    kx::LoadMeshOptions options;
    options.pool = pool;
    options.generateMissingNormals = true;
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    std::string bytes;
    if (driver == nullptr || !driver->loadMeshes(objects, path, nullptr, options)) {
        return bytes;
    }
    std::vector<const kx::kxSpatial*> pending;
    for (const auto& object : objects) pending.push_back(kx::DynamicCast<kx::kxSpatial>(object.get()));
    while (!pending.empty()) {
        const kx::kxSpatial* spatial = pending.back();
        pending.pop_back();
        if (spatial == nullptr) {
            continue;
        }
        bytes += spatial->GetName() + '\n';
        if (const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(spatial)) {
            const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
            bytes.append(
                reinterpret_cast<const char*>(vertices->GetData()),
                size_t(vertices->GetVertexQuantity()) * size_t(vertices->GetAttributes().GetVertexSize()));
            const kx::kxIndexBuffer* indices = mesh->getIBuffer();
            bytes.append(reinterpret_cast<const char*>(indices->GetData()),
                         4 * size_t(indices->GetIndexQuantity()));
        }
        if (const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(spatial)) {
            for (int i = 0; i < node->GetQuantity(); ++i) pending.push_back(node->GetChild(i));
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (kx::initializeKxMeshDrivers(), true);
    static kx::ConcurrentPool pool(3);
    (void)started;
    // Bytes 0-79 the header, 80-81 the facets beyond the 131,072 that make the file large, 82 its
    // length (as counted, one byte more or less), the rest the facets' bytes, repeated.
    std::vector<uint8_t> input(data, data + size);
    input.resize(std::max<size_t>(size, 83), 0);
    const uint32_t facets = (1u << 17) + (uint32_t(input[80]) | uint32_t(input[81]) << 8);
    const long delta = long(input[82] % 3) - 1;
    std::string file(reinterpret_cast<const char*>(input.data()), 80);
    file.append(reinterpret_cast<const char*>(&facets), 4);
    const size_t body = size_t(long(50) * facets + delta);
    const size_t given = input.size() - 83;
    for (size_t i = 0; i < body; ++i) file.push_back(given > 0 ? char(input[83 + i % given]) : '\0');

    static const std::string path = kxtest::ProgramTempFolder("stl_slices_fuzz") + "/input.stl";
    const bool written =
        bool(std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size())));
    if (written && meshBytes(path, &pool) != meshBytes(path, nullptr)) {
        std::abort();
    }
    return 0;
}
