/*
 * Turns clusters of meshes into crease, silhouette and intersection lines and works out which
 * parts of the first two are hidden. setSingleExportCluster stores the mesh lists and bakes them
 * into paired arrays, one entry per cluster for the drawn meshes and one for those that only hide.
 * computeGeometricFeatures then builds the line sets, fuses each kind into one set in world
 * coordinates and sends creases and silhouettes through computeOcclusion. The baked data all
 * refers to one projection space held in tInternal, so that space must be set before baking.
 * Cancellation is polled between the stages and inside the occlusion loop.
 */
#include "GeometricFeaturesGenerator.h"

#include <algorithm>

#include "ContouringInternal.h"
#include "TrianglesIntersection.h"
#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxOutlineMetadata.h"
#include "kxSystem/kxConcurrentPool.h"

namespace ctr {

namespace {

// Used only for meshes that carry no outline metadata; an outline replaces the crease computation
// altogether.
constexpr float kCreaseAngle = 5.0f;
constexpr uint32_t kOcclusionBatch = 1024;  // segments polled on the notifier before they run
constexpr uint32_t kOcclusionChunk = 32;    // segments of one pool job

// Fuses the sets into one in world coordinates and deletes them.
LineSegmentSet* fuseAndDelete(std::vector<LineSegmentSet*>& sets) {
    // Null entries are allowed in the list, since fusing skips them; the result is null when no
    // segments are left.
    LineSegmentSet* fused = LineSegmentSet::FuseLineSegmentSets(sets);
    // The sets must not be held by a kxPointer at this point: they are plain unreferenced objects
    // owned by the list, and deleting a null entry does nothing.
    for (LineSegmentSet* set : sets) {
        delete set;
    }
    sets.clear();
    return fused;
}

// Two indices make one segment and an odd last index is dropped, so 7 indices count as 3 segments.
// A missing set or index buffer counts as 0.
uint32_t segmentCount(const LineSegmentSet* set) {
    return set != nullptr && set->getIBuffer() != nullptr
               ? uint32_t(set->getIBuffer()->GetIndexQuantity()) / 2
               : 0;
}

}  // namespace

// Lives on the heap behind the generator's pointer, which keeps the address of projectionSpace
// stable for the baked sets that point at it.
struct GeometricFeaturesGenerator::tInternal {
    DiscreteProjectionSpace projectionSpace;                          // every baked set points at it
    std::vector<std::vector<const kx::kxTriMesh*>> exportClusters;    // meshes whose lines are drawn
    std::vector<std::vector<const kx::kxTriMesh*>> occluderClusters;  // meshes that only hide; may be shorter
    std::vector<std::unique_ptr<BakedTriangles>> bakedTriangles;      // one per export cluster
    std::vector<std::unique_ptr<BakedTriangles>> occluderTriangles;   // one per export cluster
    kx::kxProgressNotifierInterface* progressNotifier = nullptr;      // not owned

    // Rebuilds both baked arrays in step, so that one cluster index is valid in either of them.
    // All earlier baked data is destroyed first.
    bool initBakedTriangles() {
        bakedTriangles.clear();
        occluderTriangles.clear();
        bool complete = true;
        for (size_t i = 0; i < exportClusters.size(); ++i) {
            bakedTriangles.emplace_back(new BakedTriangles());
            occluderTriangles.emplace_back(new BakedTriangles());
            BakedTriangles& drawn = *bakedTriangles.back();
            drawn.setProjectionSpace(&projectionSpace);
            drawn.setMeshes(exportClusters[i]);
            // initialize() stands first in the expression so that it still runs after an earlier
            // failure; with the operands swapped, one bad cluster would leave all later ones
            // unbaked.
            complete = drawn.initialize() && complete;
            BakedTriangles& hiding = *occluderTriangles.back();
            hiding.setProjectionSpace(&projectionSpace);
            // A cluster without occluders still gets a baked set, made from an empty list, so
            // computeOcclusion can index occluderTriangles without a test of its own.
            hiding.setMeshes(i < occluderClusters.size() ? occluderClusters[i]
                                                         : std::vector<const kx::kxTriMesh*>());
            complete = hiding.initialize() && complete;
        }
        return complete;
    }

    LineSegmentSet* computeCreaseEdges(uint32_t cluster) const {
        if (cluster >= exportClusters.size()) {
            return nullptr;
        }
        // The crease builder demands a cancel object, and this one reads a local flag that stays
        // false. A null result therefore never means a cancellation here. The flag must outlive
        // the proxy, hence its place before it.
        bool neverSet = false;
        const kx::kxCancelInterfaceProxyReadOnly neverCancel(&neverSet);
        std::vector<LineSegmentSet*> sets;
        for (const kx::kxTriMesh* mesh : exportClusters[cluster]) {
            if (mesh == nullptr) {
                sets.push_back(nullptr);
                continue;
            }
            const kx::kxOutlineMetadata* outline = mesh->getMetadata<kx::kxOutlineMetadata>();
            sets.push_back(
                outline != nullptr
                    ? LineSegmentSet::GetOutlineEdgesFromTriMesh(mesh, outline->getIBuffer())
                    : LineSegmentSet::GetCreaseEdgesFromTriMesh(mesh, neverCancel, kCreaseAngle, false));
        }
        return fuseAndDelete(sets);
    }

    LineSegmentSet* computeSilhouetteEdges(uint32_t cluster) const {
        if (cluster >= bakedTriangles.size()) {
            return nullptr;
        }
        std::vector<LineSegmentSet*> sets;
        // Ownership of the sets put in the list passes to this method, which deletes them once
        // they are fused.
        bakedTriangles[cluster]->computeSilhouetteEdges(sets);
        return fuseAndDelete(sets);
    }

    LineSegmentSet* computeIntersectionEdges(uint32_t cluster) const {
        if (cluster >= bakedTriangles.size()) {
            return nullptr;
        }
        TrianglesIntersection intersection(*bakedTriangles[cluster]);
        intersection.setProgressNotifier(progressNotifier);
        return intersection.computeIntersectionEdges();
    }
};

GeometricFeaturesGenerator::GeometricFeaturesGenerator() : internal(new tInternal()) {}

// Defined here because destroying the unique_ptr needs the complete tInternal type, which the
// header only declares.
GeometricFeaturesGenerator::~GeometricFeaturesGenerator() = default;

void GeometricFeaturesGenerator::setProjectionSpace(const DiscreteProjectionSpace& space) {
    // Assigned in place: sets baked earlier keep pointing at this object and would see the new
    // space while their data still follows the old one.
    internal->projectionSpace = space;
}

void GeometricFeaturesGenerator::setProgressNotifier(kx::kxProgressNotifierInterface* notifier) {
    internal->progressNotifier = notifier;
}

bool GeometricFeaturesGenerator::setSingleExportCluster(
    const std::vector<const kx::kxTriMesh*>& exportMeshes,
    const std::vector<const kx::kxTriMesh*>* occluderMeshes) {
    internal->exportClusters.assign(1, exportMeshes);
    // Occluders of a previous call are dropped even when none are given now.
    internal->occluderClusters.clear();
    if (occluderMeshes != nullptr && !occluderMeshes->empty()) {
        internal->occluderClusters.assign(1, *occluderMeshes);
    }
    return internal->initBakedTriangles();
}

// The pointer is owned by the generator and dangles after the next setSingleExportCluster, which
// rebuilds the array.
const BakedTriangles* GeometricFeaturesGenerator::getBakedTriangles(uint32_t cluster) const {
    return cluster < internal->bakedTriangles.size() ? internal->bakedTriangles[cluster].get() : nullptr;
}

void GeometricFeaturesGenerator::computeOcclusion(LineSegmentSet& set, uint32_t cluster) const {
    const tInternal& in = *internal;
    if (cluster >= in.bakedTriangles.size() || set.getVBuffer() == nullptr || set.getIBuffer() == nullptr ||
        !impl::hasPositions(*set.getVBuffer()) || set.getIBuffer()->GetData() == nullptr) {
        return;
    }
    const uint32_t n = segmentCount(&set);
    // Both arrays get their full size before any job runs, so parallel jobs only write to their
    // own elements and nothing is reallocated under them. Records are kept when the count already
    // matches; a segment skipped by a cancellation then retains its old record, while a fresh one
    // reads as the empty range 0 to 0.
    if (set.clipRecords.size() != n) {
        set.clipRecords.assign(n, SegmentClipRecord{0.0f, 0.0f, 0.0f, 0.0f});
    }
    if (set.occludedIntervals.size() != n) {
        set.occludedIntervals.assign(n, {});
    }
    const kx::kxVertexBuffer& vertices = *set.getVBuffer();
    const uint32_t vertexCount = uint32_t(vertices.GetVertexQuantity());
    const uint32_t* indices = set.getIBuffer()->GetData();
    const kx::kxGenericTransformation<float>& world = set.getWorldTransformation();
    const RationalInterval whole{0, 1, 1, 1};
    // Handles one segment: project and clip it, record the range inside the view, then collect its
    // hidden intervals. work is scratch storage whose content on entry is irrelevant.
    auto occlude = [&](uint32_t k, std::vector<RationalInterval>& work) {
        if (indices[2 * k] >= vertexCount || indices[2 * k + 1] >= vertexCount) {
            set.clipRecords[k] = SegmentClipRecord{1.0f, 0.0f, 0.0f, 0.0f};  // no such segment to draw
            set.occludedIntervals[k].assign(1, whole);
            return;
        }
        const Wm4::Vector3<float> p = world.ApplyForward(vertices.Position3(int(indices[2 * k])), true);
        const Wm4::Vector3<float> q = world.ApplyForward(vertices.Position3(int(indices[2 * k + 1])), true);
        BakedVertex a{0, 0, 0}, b{0, 0, 0};
        float wA = 0.0f, wB = 0.0f;  // left as they are when the segment is outside the view
        const std::pair<float, float> range = in.projectionSpace.clipEdgeWorld(p, q, a, b, wA, wB);
        set.clipRecords[k] = SegmentClipRecord{range.first, range.second, wA, wB};
        // Written as a negated comparison so that a NaN in the range also counts as outside. The
        // clip record is already stored by then, and only x and y decide whether the two ends
        // coincide in the view.
        if (!(range.first < range.second) || (a.x == b.x && a.y == b.y)) {
            set.occludedIntervals[k].assign(1, whole);  // outside the view, or seen end-on
            return;
        }
        // Starts from the intervals the segment already has, so hidden parts found earlier are
        // added to and not replaced.
        work = set.occludedIntervals[k];
        in.bakedTriangles[cluster]->computeOcclusionIntervals(a, b, work);
        in.occluderTriangles[cluster]->computeOcclusionIntervals(a, b, work);
        impl::sortAndMerge(work);
        // Copied and not moved, so that work keeps its storage for the next segment.
        set.occludedIntervals[k] = work;
    };
    // Segments are independent: batches of them run on the process pool, the notifier polled on
    // this thread once per segment before its batch; a cancellation still finishes the segments
    // polled before it.
    auto occludeRange = [&occlude](uint32_t begin, uint32_t end) {
        // One scratch list per range, so concurrent jobs share none.
        std::vector<RationalInterval> work;
        for (uint32_t k = begin; k < end; ++k) occlude(k, work);
    };
    kx::ConcurrentPool* pool = kx::concurrent::GetConcurrentPool();
    std::vector<uint32_t> chunks;
    // With 2500 segments the batches are 0 to 1024, 1024 to 2048 and 2048 to 2500. A cancellation
    // is thus noticed at the latest when the next batch is polled.
    for (uint32_t batch = 0; batch < n; batch += kOcclusionBatch) {
        uint32_t end = std::min(n, batch + kOcclusionBatch);
        bool cancelled = false;
        if (in.progressNotifier != nullptr) {
            for (uint32_t k = batch; k < end; ++k) {
                if (in.progressNotifier->shouldCancel()) {
                    // Shortens the batch to the segments already counted as progress. If the first
                    // poll cancels, the range is empty and the serial branch below does nothing.
                    end = k;
                    cancelled = true;
                    break;
                }
                in.progressNotifier->incrementCurrentStepProgress(1.0);
            }
        }
        if (pool->getThreadCount() <= 1 || end - batch <= kOcclusionChunk) {
            occludeRange(batch, end);
        } else {
            chunks.clear();
            for (uint32_t k = batch; k < end; k += kOcclusionChunk) chunks.push_back(k);
            kx::concurrent::Map(
                chunks,
                [&occludeRange, end](uint32_t first) {
                    // The minimum trims the last job: for a batch from 1024 to 1100 the jobs start
                    // at 1024, 1056 and 1088, and the last one covers 12 segments.
                    occludeRange(first, std::min(end, first + kOcclusionChunk));
                },
                1, pool, nullptr);
        }
        if (cancelled) {
            return;
        }
    }
}

void GeometricFeaturesGenerator::computeGeometricFeatures(GeometricFeatures& features, uint32_t cluster,
                                                          bool removeCommon) const {
    const tInternal& in = *internal;
    kx::kxProgressNotifierInterface* notifier = in.progressNotifier;
    if (cluster >= in.bakedTriangles.size()) {
        features.creaseEdges.reset();
        features.silhouetteEdges.reset();
        features.intersectionEdges.reset();
        return;
    }
    // Each field takes its reference on the new set as it is assigned. After an early return, the
    // fields not yet reached keep what they held before the call.
    features.creaseEdges = in.computeCreaseEdges(cluster);
    if (notifier != nullptr && notifier->shouldCancel()) {
        return;
    }
    features.silhouetteEdges = in.computeSilhouetteEdges(cluster);
    // Both sets are already fused into world coordinates, which the comparison needs because it
    // ignores transformations. Removing duplicates before the counts and the occlusion also spares
    // their work.
    if (removeCommon && features.creaseEdges && features.silhouetteEdges) {
        LineSegmentSet::RemoveCommonSegments(features.creaseEdges.get(), features.silhouetteEdges.get());
        // Removal leaves a set without an index buffer when nothing is kept; the field is then
        // made null, as callers expect for an empty kind.
        if (features.creaseEdges->getIBuffer() == nullptr) {
            features.creaseEdges.reset();
        }
    }
    if (notifier != nullptr) {
        if (notifier->shouldCancel()) {
            return;
        }
        // The step counts two units per drawn triangle and one per segment: 100 triangles, 30
        // creases and 20 silhouettes give 250. computeOcclusion uses up the segment units, one per
        // poll, so the total must be set after the duplicates are gone and before it runs.
        const uint32_t triangles = uint32_t(in.bakedTriangles[cluster]->triangleNormals.size());
        notifier->setCurrentStepMaxProgress(2.0 * triangles + segmentCount(features.creaseEdges.get()) +
                                            segmentCount(features.silhouetteEdges.get()));
    }
    if (features.creaseEdges) {
        computeOcclusion(*features.creaseEdges, cluster);
    }
    if (notifier != nullptr && notifier->shouldCancel()) {
        return;
    }
    if (features.silhouetteEdges) {
        computeOcclusion(*features.silhouetteEdges, cluster);
    }
    if (notifier != nullptr && notifier->shouldCancel()) {
        return;
    }
    // Not sent through computeOcclusion, as these lines arrive already cut to their visible
    // pieces.
    features.intersectionEdges = in.computeIntersectionEdges(cluster);
}

}  // namespace ctr
