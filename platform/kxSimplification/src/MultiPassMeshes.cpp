// simplifyMeshes: the decimation sequences of all meshes (per batch, on threads), one ordering of
// their passes by weighted error that shares the triangle budget, then each mesh reduced to its share.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <list>
#include <queue>
#include <set>
#include <thread>

#include "kxSceneGraph/kxFileStreamMeshDriver.h"
#include "kxSceneGraph/kxInstanceCounterMetadata.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSimplification/MultiPassSimplification.h"
#include "kxSimplification/SingleMeshSimplification.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace MultiPassSimplification {

namespace {

// Work record of one mesh, carried through both passes. While a pass runs, each record is touched
// by one worker, and the calling thread reads status and kept after the workers are joined, so the
// fields need no lock. Steps hold a negated error and a number of removed triangles; kept starts
// as the share of the budget and ends as the count really reached.
struct MeshWork {
    kx::kxTriMesh* mesh = nullptr;
    kx::kxPointer<kx::kxTriMesh> wide;  // the mesh with 32-bit indices (itself when it has them)
    uint64_t triangles = 0;
    double instances = 1.0;
    std::list<SingleMeshSimplification::tSimplificationStep> steps;
    uint64_t kept = 0;
    int status = SingleMeshSimplification::SimplificationOk;
};

// The mesh itself, or a copy sharing its vertices with its 16-bit indices widened.
kx::kxPointer<kx::kxTriMesh> withWideIndices(kx::kxTriMesh& mesh) {
    // SimplifyMesh accepts 32-bit indices alone, so 16-bit ones are widened in a new buffer. The
    // scene's mesh is left as it is, and a mesh without indices is returned unchanged.
    const kx::kxIndexBuffer* indices = mesh.getIBuffer();
    if (indices == nullptr || indices->GetIndexType() == kx::kxIndexBuffer::IBT_32BIT) return &mesh;
    const int count = indices->GetIndexQuantity();
    kx::kxPointer<kx::kxIndexBuffer> wide(new kx::kxIndexBuffer(count, kx::kxIndexBuffer::IBT_32BIT));
    const uint16_t* narrow = static_cast<const uint16_t*>(indices->GetRawData());
    for (int i = 0; i < count; ++i) wide->GetData()[i] = narrow[i];
    return new kx::kxTriMesh(mesh.getVBuffer(), wide.get());
}

// Weight of a mesh: the count of the nearest counter found going up from the mesh itself through
// its parents. Counts below 1 become 1, since a zero weight would make every pass of the mesh look
// free. Without a counter the weight is 1.
double instancesOf(const kx::kxSpatial* spatial) {
    for (; spatial != nullptr; spatial = spatial->GetParent()) {
        if (const auto* counter = spatial->getMetadata<kx::kxInstanceCounterMetadata>())
            return double(std::max<int64_t>(1, counter->getCount()));
    }
    return 1.0;
}

// Runs work(i) for i in [first, last) on threads; the calling thread polls the cancellation.
template <class Work>
bool onThreads(size_t first, size_t last, uint32_t threads, kx::kxProgressNotifierInterface* progress,
               const Work& work) {
    // Workers draw indices from this shared counter, so a slow mesh does not hold up a fixed share
    // of the others. It may run past last, which is harmless because an index is compared before
    // use.
    std::atomic<size_t> next{first};
    std::atomic<bool> cancelled{false};
    const auto loop = [&](bool caller) {
        for (size_t i; !cancelled && (i = next++) < last;) {
            // The notifier is asked on the calling thread alone, so it need not be thread-safe.
            // Items already running finish; the item drawn here is skipped, which is why the
            // result must then be false.
            if (caller && progress != nullptr && progress->shouldCancel()) cancelled = true;
            if (!cancelled) work(i);
        }
    };
    std::vector<std::thread> helpers;
    // The calling thread works too, so at most one helper fewer than there are items is started: 8
    // threads and 3 items give 2 helpers.
    for (uint32_t t = 1; t < threads && t < last - first; ++t) helpers.emplace_back(loop, false);
    loop(true);
    for (std::thread& helper : helpers) helper.join();
    return !cancelled;
}

// The kept triangles of each mesh: its passes in one order of weighted error until the total
// reaches target.
void shareTheBudget(std::vector<MeshWork>& meshes, uint64_t target, uint64_t floor) {
    uint64_t total = 0;
    struct Next {
        double cost;
        size_t mesh;
        bool operator<(const Next& other) const { return cost > other.cost; }  // cheapest on top
    };
    // Holds at most one entry per mesh, its next step. That is enough for a global order because
    // the errors within a sequence never decrease.
    std::priority_queue<Next> heap;
    std::vector<std::list<SingleMeshSimplification::tSimplificationStep>::const_iterator> at;
    for (size_t m = 0; m < meshes.size(); ++m) {
        meshes[m].kept = meshes[m].triangles;
        total += meshes[m].triangles;
        at.push_back(meshes[m].steps.begin());
        if (at.back() != meshes[m].steps.end())
            heap.push({-double(at.back()->first) * meshes[m].instances, m});
    }
    while (total > target && !heap.empty()) {
        const size_t m = heap.top().mesh;
        heap.pop();
        MeshWork& work = meshes[m];
        // A mesh keeps at least floor triangles and never fewer than one; a mesh that starts below
        // the floor is not reduced. When these minimums bind, the heap runs empty and the total
        // stays above target.
        const uint64_t least = std::min(work.triangles, std::max<uint64_t>(1, floor));
        const uint64_t removable = work.kept > least ? work.kept - least : 0;
        // The last step taken may be used in part. Example: A and B have 100 triangles each,
        // target 150, costs 10 for A and 2 then 4 for B, with steps of 25 for A and 25 then 19 for
        // B. B drops to 75 and 56, the total is 156, and A gives just 6 of its 25.
        const uint64_t removed = std::min({uint64_t(at[m]->second), removable, total - target});
        work.kept -= removed;
        total -= removed;
        if (++at[m] != work.steps.end() && work.kept > least)
            heap.push({-double(at[m]->first) * work.instances, m});
    }
}

// The distinct meshes under root that have triangles, with their weights; their triangle total.
uint64_t collectMeshes(kx::kxNode* root, const tSimplificationAttributes& attributes,
                       std::vector<MeshWork>& meshes) {
    std::vector<kx::kxTriMesh*> found;
    kx::kxMeshUtils::GetMeshes(found, root, false);
    std::set<const kx::kxTriMesh*> seen;
    uint64_t total = 0;
    for (kx::kxTriMesh* mesh : found) {
        // A mesh reachable by several paths must be listed once; otherwise its triangles would
        // count twice in the budget and two workers could replace its buffers at the same time.
        if (!seen.insert(mesh).second || mesh->getIBuffer() == nullptr || mesh->getVBuffer() == nullptr)
            continue;
        MeshWork work;
        work.mesh = mesh;
        work.triangles = uint64_t(mesh->getIBuffer()->GetIndexQuantity() / 3);
        if (work.triangles == 0) continue;
        work.instances = (attributes.optionFlags & WeightByInstances) != 0 ? instancesOf(mesh) : 1.0;
        total += work.triangles;
        meshes.push_back(std::move(work));
    }
    return total;
}

// "meshes.csv" and the buffer file.
int writeOutputs(kx::kxNode* root, const std::vector<MeshWork>& meshes,
                 const tSimplificationAttributes& attributes) {
    // Both outputs are written after the meshes have been reduced, so a file failure is reported
    // with the reduction already in place. An empty path skips its output.
    if (!attributes.workingFolder.empty()) {
        std::string report;
        for (const MeshWork& work : meshes) {
            report += work.mesh->GetName() + "," + std::to_string(work.triangles) + "," +
                      std::to_string(uint64_t(work.instances)) + "," + std::to_string(work.kept) + "\n";
        }
        kx::kxIoDeviceFileStream file(kx::kxDirUtils::JoinPath(attributes.workingFolder, "meshes.csv"),
                                      kx::kxIoDevice::Write, true);
        // The result of close counts as well, because buffered data may fail to reach the file
        // only then.
        if (!file.isOpen() || file.writeBytes(report.data(), report.size()) != report.size() || !file.close())
            return SimplifyMeshesFileFailed;
    }
    if (!attributes.bufferFilePath.empty()) {
        kx::kxIoDeviceFileStream file(attributes.bufferFilePath, kx::kxIoDevice::Write, true);
        kx::kxFileStreamMeshDriver driver;
        if (!file.isOpen() ||
            !driver.saveMeshes({kx::kxPointer<kx::kxObject>(root)}, file, attributes.progress,
                               kx::SaveMeshOptions()) ||
            !file.close())
            return SimplifyMeshesFileFailed;
    }
    return SimplifyMeshesOk;
}

}  // namespace

tSimplificationAttributes CreateDefaultSimplificationAttributes() { return tSimplificationAttributes(); }

int simplifyMeshes(kx::kxNode* root, const std::vector<float>& ratios,
                   const tSimplificationAttributes& attributes, bool inPlace) {
    // Exactly one ratio is accepted, and only in-place work. The negated comparison also turns
    // away NaN, which a test for ratio <= 0 would let through.
    if (root == nullptr || ratios.size() != 1 || !(ratios[0] > 0.0f) || !inPlace)
        return SimplifyMeshesInvalidArguments;
    std::vector<MeshWork> meshes;
    const uint64_t total = collectMeshes(root, attributes, meshes);
    // Rounded down, so 0.5 of 1001 triangles gives 500. From a ratio of 1 on, the target is the
    // total, no budget is taken away and the second pass leaves the meshes alone.
    const uint64_t target =
        ratios[0] >= 1.0f ? total : uint64_t(std::floor(double(ratios[0]) * double(total)));
    const uint32_t threads = std::max<uint32_t>(1, attributes.threadCount);
    const kx::kxVertexBuffer* weights = attributes.weights.get();

    // Batches of at most maxBatchTriangles (a larger mesh alone): each mesh's decimation sequence.
    const auto batches = [&](const auto& work) {
        // With a limit of 100, meshes of 60, 30, 20 and 150 triangles form the batches 60+30, 20
        // and 150. Taking the first mesh regardless of size guarantees progress.
        for (size_t first = 0; first < meshes.size();) {
            size_t last = first;
            uint64_t triangles = 0;
            while (last < meshes.size() &&
                   (last == first || triangles + meshes[last].triangles <= attributes.maxBatchTriangles))
                triangles += meshes[last++].triangles;
            if (!onThreads(first, last, threads, attributes.progress, work)) return false;
            first = last;
        }
        return true;
    };
    const bool sequenced = batches([&](size_t i) {
        MeshWork& work = meshes[i];
        work.wide = withWideIndices(*work.mesh);
        // No targets and no output: this call just records the steps. The notifier is null because
        // workers must not call it; onThreads polls it instead.
        work.status =
            SingleMeshSimplification::SimplifyMesh(*work.wide, {}, nullptr, &work.steps, weights, nullptr);
        // Surplus steps are merged from the end, where errors are largest, and the merged step
        // takes the later, larger error. With a limit of 2, steps of 25, 19, 14 and 42 triangles
        // become 25 and 75, so the sum is unchanged. The limit is at least 1, so a step before the
        // last one exists here.
        while (work.steps.size() > std::max<uint32_t>(1, attributes.maxStepsPerMesh)) {
            const auto last = std::prev(work.steps.end());
            std::prev(last)->second += last->second;
            std::prev(last)->first = last->first;
            work.steps.erase(last);
        }
    });
    // Up to the second pass the scene's meshes have not been modified, so a cancellation or a
    // failed mesh returns with the model as it was.
    if (!sequenced) return SimplifyMeshesCancelled;
    for (const MeshWork& work : meshes) {
        if (work.status != SingleMeshSimplification::SimplificationOk) return SimplifyMeshesMeshFailed;
    }
    shareTheBudget(meshes, target, attributes.minKeptTriangles);

    std::atomic<bool> failed{false};
    const bool reduced = batches([&](size_t i) {
        MeshWork& work = meshes[i];
        // Meshes that lose nothing keep their own buffers, including 16-bit indices.
        if (work.kept >= work.triangles) return;
        MultiPassSimplification::kxSimplificationOutput output;
        std::vector<kx::kxPointer<kx::kxTriMesh>> built;
        // The reduction starts again from the full mesh with its share as the one target, instead
        // of replaying the recorded steps. An empty result comes back as a null mesh and counts as
        // a failure.
        if (SingleMeshSimplification::SimplifyMesh(*work.wide, {uint32_t(work.kept)}, &output, nullptr,
                                                   weights,
                                                   nullptr) != SingleMeshSimplification::SimplificationOk ||
            !SingleMeshSimplification::BuildMeshesFromMeshData(*work.wide, output, built) ||
            built.size() != 1 || built[0] == nullptr) {
            failed = true;
            return;
        }
        // The simplifier may go below the requested count, so the report gets the number actually
        // built.
        work.kept = uint64_t(built[0]->GetTriangleQuantity());
        // The buffers are swapped inside the existing mesh object, so references to it in the
        // scene stay valid. Another mesh that shared the old vertex buffer still has it untouched.
        work.mesh->VBuffer = built[0]->VBuffer;
        work.mesh->IBuffer = built[0]->IBuffer;
        work.mesh->markChanged();
        work.wide.reset();
    });
    // After a cancellation or failure in this pass, some meshes may already carry reduced buffers
    // while others do not.
    if (!reduced) return SimplifyMeshesCancelled;
    if (failed) return SimplifyMeshesMeshFailed;

    return writeOutputs(root, meshes, attributes);
}

}  // namespace MultiPassSimplification
