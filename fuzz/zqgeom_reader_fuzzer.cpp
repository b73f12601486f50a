// Drives tq::migration::ferrylock::GeometryFormatDriver::readGeometryStream ("ld.zqgeom", the old
// streaming-geometry format) over arbitrary bytes: counts never allocate ahead of the bytes, and
// every accepted index lies inside its mesh's vertices.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "migration/from33to40/LowDefMigration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxIoDeviceByteContainerReadOnly source(reinterpret_cast<const char*>(data), size);
    kx::kxPointer<kx::kxNode> root;
    // A refused stream ends the run, and so does an accepted one that leaves the root null, since
    // the loops below dereference it.
    if (!tq::migration::ferrylock::GeometryFormatDriver().readGeometryStream(source, nullptr, root) ||
        !root) {
        return 0;
    }
    for (int n = 0; n < root->GetQuantity(); ++n) {
        const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(root->GetChild(n));
        // The tree must have exactly this shape: children of the root are nodes and their children
        // are triangle meshes. A failed cast gives null and aborts.
        if (node == nullptr) std::abort();
        for (int m = 0; m < node->GetQuantity(); ++m) {
            const kx::kxTriMesh* mesh = kx::DynamicCast<kx::kxTriMesh>(node->GetChild(m));
            if (mesh == nullptr) std::abort();
            const kx::kxIndexBuffer* indices = mesh->getIBuffer();
            for (int i = 0; i < indices->GetIndexQuantity(); ++i) {
                // The bound is exclusive: in a mesh of 3 vertices index 2 passes and index 3
                // aborts. The index is widened to 64 bits before it is compared.
                if (int64_t(indices->GetData()[i]) >= mesh->getVBuffer()->GetVertexQuantity()) std::abort();
            }
        }
    }
    return 0;
}
