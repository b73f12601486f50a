#pragma once
// Meshes baked under one projection space, for the hidden-line tests.

#include <vector>

#include "BakedTriangles.h"
#include "TestGeometry.h"

namespace ctrtest {

// Holds the meshes (one reference each), the space and their baked set.
struct BakedScene {
    ctr::DiscreteProjectionSpace space;
    std::vector<kx::kxPointer<kx::kxTriMesh>> held;
    ctr::BakedTriangles baked;

    explicit BakedScene(const Wm4::Matrix4<float>* viewProjection = nullptr) {
        if (viewProjection != nullptr) {
            space.setViewProjection(*viewProjection, viewProjection->Inverse());
            space.updateRatios();
        }
        baked.setProjectionSpace(&space);
    }
    // Bakes the meshes (null entries allowed), taking a reference on each.
    bool run(const std::vector<kx::kxTriMesh*>& meshes) {
        std::vector<const kx::kxTriMesh*> list;
        for (kx::kxTriMesh* mesh : meshes) {
            if (mesh != nullptr) {
                held.emplace_back(mesh);
            }
            list.push_back(mesh);
        }
        baked.setMeshes(list);
        return baked.initialize();
    }
    std::vector<uint32_t> triangle(uint32_t t) const {
        return {baked.triangleIndices[3 * t], baked.triangleIndices[3 * t + 1],
                baked.triangleIndices[3 * t + 2]};
    }
};

}  // namespace ctrtest
