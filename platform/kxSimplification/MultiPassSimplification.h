#pragma once
// Simplification settings and results shared by the simplification entry points: the attribute
// sets a simplification weighs, their default weights, and the output record of a run.
//
// Weights: a one-vertex kxVertexBuffer in the layout of the mesh (or of the attribute set) whose
// float channels hold how much each channel counts against a collapse. Positions always drive the
// collapses; the other weights are accepted and kept with the run but do not change the result
// (the simplifier underneath measures geometric error only). Vertices of different materials or
// children never merge: a collapse only follows the edges of the triangles given.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"

namespace MultiPassSimplification {

// Which vertex attributes besides the positions a simplification weighs.
struct tSimplificationAttributes {
    bool normals = false;
    bool textureCoordinates = false;
};

tSimplificationAttributes NormalsOnly();
tSimplificationAttributes NormalsAndTCoords();

// One vertex of weight 1.0 in every float channel of layout; null when layout has no position.
kx::kxPointer<kx::kxVertexBuffer> CreateDefaultWeights(const kx::kxAttributes& layout);
// The same for the layout of 3 positions, 3 normals and (when asked) 2 texture coordinates.
kx::kxPointer<kx::kxVertexBuffer> CreateDefaultWeights(const tSimplificationAttributes& attributes);

// Result of SingleMeshSimplification::SimplifyMesh: per requested target, the triangles kept, as
// indices into the vertices of the input mesh (three per triangle). flags is reserved (pass 0).
class kxSimplificationOutput {
public:
    explicit kxSimplificationOutput(int flags = 0) : mFlags(flags) {}

    int getFlags() const { return mFlags; }
    // One list per target of the last run, in target order.
    std::vector<std::vector<uint32_t>> indexLists;

private:
    int mFlags;
};

}  // namespace MultiPassSimplification
