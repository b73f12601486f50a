#pragma once
// Geometry changes of the post-load passes, spread over the concurrent pool:
//   FixXFormFunctor        bakes each listed mesh's local transformation into a new vertex buffer
//                          and gives the mesh the identity
//   ApplyUnitScaleFunctor  multiplies the positions of each listed vertex buffer by the unit factor
// With a null pool the work runs on the calling thread. Both lists are emptied. A mesh or buffer
// listed several times is baked once. Change notifications reach shared ancestors, so they are sent
// from the calling thread after the pool's jobs.

#include <cstdint>
#include <list>
#include <vector>

#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxConcurrentPool.h"
#include "wm4/kxGenericTransformation.h"

namespace tq {
namespace server {
namespace structure {

// A new vertex buffer: the mesh's vertices with its local transformation applied (positions, and
// normals when the layout has three normal channels). Null without a vertex buffer.
kx::kxVertexBuffer* createBakedVBuffer(const kx::kxTriMesh& mesh);

// The float transformation widened to double, keeping its form and flags.
kx::kxGenericTransformation<double> toDouble(const kx::kxGenericTransformation<float>& t);
// The double transformation narrowed to float, keeping its form and flags.
kx::kxGenericTransformation<float> toFloat(const kx::kxGenericTransformation<double>& t);

struct FixXFormFunctor {
    uint8_t mode = 2;                                      // 2 auto, 3 always
    std::list<kx::kxTriMesh*> meshes;                      // not owned; the scene keeps them
    std::list<kx::kxGenericTransformation<double>> stack;  // accumulated placements, top last

    void bakeMeshes(kx::ConcurrentPool* pool);
};

struct ApplyUnitScaleFunctor {
    float scale = 1.0f;
    std::vector<kx::kxVertexBuffer*> buffers;  // not owned; repetitions allowed

    void bakeMeshes(kx::ConcurrentPool* pool);
};

}  // namespace structure
}  // namespace server
}  // namespace tq
