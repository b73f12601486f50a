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
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxProgressNotifier.h"

namespace MultiPassSimplification {

// Which vertex attributes besides the positions a simplification weighs.
struct tAttributeSet {
    bool normals = false;
    bool textureCoordinates = false;
};

tAttributeSet NormalsOnly();
tAttributeSet NormalsAndTCoords();

// One vertex of weight 1.0 in every float channel of layout; null when layout has no position.
kx::kxPointer<kx::kxVertexBuffer> CreateDefaultWeights(const kx::kxAttributes& layout);
// The same for the layout of 3 positions, 3 normals and (when asked) 2 texture coordinates.
kx::kxPointer<kx::kxVertexBuffer> CreateDefaultWeights(const tAttributeSet& attributes);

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

// The settings of simplifyMeshes, in this order.
struct tSimplificationAttributes {
    kx::kxPointer<kx::kxVertexBuffer> weights;            // handed to each mesh's simplification
    std::string bufferFilePath;                           // the simplified meshes streamed there
                                                          // (scene-graph stream format); empty: none
    std::string workingFolder;                            // an existing folder: "meshes.csv" (below)
    kx::kxProgressNotifierInterface* progress = nullptr;  // cancellation and progress; may be null
    uint64_t maxBatchTriangles = 1u << 24;                // meshes simplified at once, in triangles
    uint32_t threadCount = 1;                             // threads of a batch
    uint32_t minKeptTriangles = 0;                        // a mesh keeps at least max(1, this)
    uint32_t maxStepsPerMesh = 10000;                     // of a mesh's decimation sequence; the
                                                          // rest joins its last step
    uint32_t optionFlags = 0;                             // WeightByInstances
};
// optionFlags: weigh each mesh's error by its instances (its, or its nearest ancestor's,
// kx::kxInstanceCounterMetadata; 1 without one).
constexpr uint32_t WeightByInstances = 2;

tSimplificationAttributes CreateDefaultSimplificationAttributes();

enum SimplifyMeshesResult {
    SimplifyMeshesOk = 0,
    SimplifyMeshesInvalidArguments = 1,  // no root, not exactly one ratio, a ratio not above 0, or
                                         // inPlace false (the only mode is in place)
    SimplifyMeshesCancelled = 2,
    SimplifyMeshesMeshFailed = 3,  // a mesh without positions or with an index out of range
    SimplifyMeshesFileFailed = 4,  // the buffer file or "meshes.csv" could not be written
};

// Simplifies every distinct triangle mesh under root, in place, so that together they keep
// ratios[0] of their triangles (each mesh counted once; a ratio of 1 or more keeps them all). The
// share of each mesh comes from one ordering of the collapse passes of all meshes by their
// geometric error, with WeightByInstances the error times the mesh's instances: a mesh used often
// keeps more. The kept total is the target, floor(ratio x total), or up to 2% of the total below it
// (a collapse pass may remove more than asked); each mesh keeps at least max(1, minKeptTriangles).
// 16-bit index buffers are read too; the simplified meshes get 32-bit ones. Vertices of different
// meshes never merge. "meshes.csv" in the working folder: one line per mesh, "name,triangles,
// instances,kept". Returns a SimplifyMeshesResult; after a failure the meshes simplified so far keep
// their new buffers. Any thread; root's meshes must not be used elsewhere meanwhile.
int simplifyMeshes(kx::kxNode* root, const std::vector<float>& ratios,
                   const tSimplificationAttributes& attributes, bool inPlace);

}  // namespace MultiPassSimplification
