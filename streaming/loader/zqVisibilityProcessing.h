#pragma once
// Visibility processing of the loader client: how a visibility set becomes requests. Two steps on
// the client's working context, run by the build hook:
//   ranking   every visibler of the set gets its distance keys and tests (found by the opaque or
//             the ghost test, sphere on the frustum border), computed on the concurrent pool, then
//             the visiblers are sorted nearest first;
//   requests  walking the sorted visiblers, marking passes by category (selected, forced to load,
//             visible, ghost) accept geometries within the GPU memory budget and the triangle
//             limit; the emission turns the marks into UNLOADs, a matrix batch and LOADs; then the
//             dynamic low-definition update when hidden states or its limit changed, and the
//             processed-visibility record.
// The working context's processVisibilityRanking and processVisibilityRequests are defined here.
//
// Ids from the set and from build files (visibler indexes, translator geometry ids, source-model
// indexes) are checked against the tables: out-of-range ones are skipped with the context's one log
// line per kind, and an index that appears twice in a set is ranked once.
//
// Threads: the scheduling thread; the ranking's functor runs on the pool's threads, each call
// writing only the visibler info of its own item.

#include <cstdint>

#include "kxSceneGraph/kxCuller.h"
#include "kxSystem/kxConcurrentPool.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace zqLoader {

// Loader state bits of the marking passes.
enum MarkingBits : uint8_t {
    MB_GHOST = 1,
    MB_HIDDEN = 2,
    MB_GHOST_PASS = 4,
    MB_VISIBLE_PASS = 16,
    MB_FORCED_PASS = 32,
    MB_SELECTED_PASS = 64,
    MB_CUT_PLANE = 128,
};

// The ranking of one item of a visibility set (its visibler index already checked).
class ProcessVisiblersFunctor {
public:
    // infos: the visibler infos, indexed by visibler index; camera: the set's camera.
    ProcessVisiblersFunctor(VisiblerInfo* infos, const kx::kxCamera& camera);
    void operator()(const VisibilityInfo& item) const;

private:
    VisiblerInfo* mInfos;      // not owned
    Wm4::Vector3<float> mEye;  // camera position
    kx::kxCuller mCuller;      // set to the camera: the six planes
};

// The ranking step on pool (null: the process-wide pool); what processVisibilityRanking runs.
void rankVisiblers(ResourceRequestClient_WorkingThreadContext& context, kx::ConcurrentPool* pool);

}  // namespace zqLoader
