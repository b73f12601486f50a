// One source model of the static low-definition model: load its stored node, rebuild its
// simplification input, simplify it to its target, split the result per material and attach it.

#include <climits>
#include <cstdint>
#include <vector>

#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/StaticLowDef.h"
#include "kxSimplification/SingleMeshSimplification.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace tq::server {

namespace {

// Milliseconds elapsed since start. INT64_MIN is answered with INT64_MAX without subtracting, as
// the subtraction would overflow for any non-negative clock value.
int64_t since(int64_t start) {
    return start == INT64_MIN ? INT64_MAX : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

// A thread's simplification input and simplifier output, refilled model after model; one grown
// beyond kKeptWorkspaceBytes is freed after its model (pool threads live long).
struct Workspace {
    PackedSimplificationInput input;
    std::vector<uint32_t> simplified;

    // Counts capacities rather than sizes, since capacity is what stays allocated between models.
    // Elements are taken as 4 bytes each, apart from the source pointers.
    size_t bytes() const {
        return 4 * (input.positions.capacity() + input.indices.capacity() + input.groupOf.capacity() +
                    input.firstUse.capacity() + input.newSource.capacity() + input.remap.capacity() +
                    input.order.capacity() + simplified.capacity()) +
               sizeof(const unsigned char*) * input.sources.capacity();
    }
};

constexpr size_t kKeptWorkspaceBytes = size_t(16) << 20;

Workspace& threadWorkspace() {
    // One instance per thread, so workers refill it without a lock; the reference must stay on the
    // calling thread.
    thread_local Workspace workspace;
    return workspace;
}

struct WorkspaceUse {
    Workspace& workspace;
    explicit WorkspaceUse(Workspace& w) : workspace(w) {}
    // Runs on every return after the guard is built, error returns included. Assigning a fresh
    // Workspace gives up the large buffers, while smaller ones stay for the next model.
    ~WorkspaceUse() {
        if (workspace.bytes() > kKeptWorkspaceBytes) workspace = Workspace();
    }
    WorkspaceUse(const WorkspaceUse&) = delete;
    WorkspaceUse& operator=(const WorkspaceUse&) = delete;
};

}  // namespace

// Keeps the addresses of output and statistics, so both must outlive the functor.
SimplifyFunctor::SimplifyFunctor(StaticLowDefOutput& output, PostProcessThreadResult& statistics,
                                 uint32_t normalFormat, const std::string& tempFolder)
    : mOutput(&output), mStatistics(&statistics), mNormalFormat(normalFormat), mTempFolder(tempFolder) {}

// Runs load, input building, simplification, split and attach in order, timing each phase. Some
// failures end only this model: a zero target, a failed load or a child that is not a mesh. The
// others go through cancelPath and stop the whole build. No early return attaches anything to the
// root.
void SimplifyFunctor::operator()(SourceModelPostProcessContext& context, kx::kxIoDeviceRandomAccess& device,
                                 kx::kxCancelInterface& cancel) {
    if (cancel.shouldCancel()) return;
    if (context.targetTriangleCount == 0) {
        KX_LOG_CRITICAL(nullptr) << "A source model that sould not be simplified landed in simplify functor";
        return;
    }
    const std::string id = instancegraph::IdText(context.sourceModel->id);
    // Cancels through the caller's interface, so everything that polls it stops, not just this
    // model.
    const auto cancelPath = [&cancel]() {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation : got an error during source model simplification";
        cancel.cancel();
    };
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxProgressNotifierCancelSupportOnly loadCancel;
    loadCancel.setParentCancelInterface(&cancel);
    kx::kxPointer<kx::kxNode> node;
    if (!zq::GeometryDriverHelper::loadData(device, node, &loadCancel, true)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to load source model with unique id \"" << id << "\" ";
        return;
    }
    // Fetched before the costly steps so that a model without it fails early; the pointer is held
    // until the metadata moves to the result node.
    kx::kxPointer<zq::SourceModelPsMetadata> metadata = node->getMetadata<zq::SourceModelPsMetadata>();
    if (!metadata) {
        KX_LOG_CRITICAL(nullptr) << "Missing source model PS metadata on source model " << id;
        cancelPath();
        return;
    }
    mStatistics->loadDurations.add(since(start));
    for (int c = 0; c < node->GetQuantity(); ++c) {
        if (kx::DynamicCast<kx::kxTriMesh>(node->GetChild(c)) == nullptr) {
            KX_LOG_CRITICAL(nullptr) << "Invalid source model file, item is not a mesh";
            return;
        }
    }
    const int64_t preStart = kx::kxSystemUtils::GetTimeBaseMs();
    // The mask file is found by the hexadecimal form of the id. Its vertex and triangle counts are
    // handed to the input builder together with the mask.
    const std::string path = kx::kxDirUtils::JoinPath(mTempFolder, sourceModelIdToHex(id) + ".weights");
    std::vector<uint64_t> mask;
    uint32_t vertexCount = 0, triangleCount = 0;
    if (!loadVertexBitMask(path, mask, vertexCount, triangleCount)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to retrieve vertex bit vector " << id;
        cancelPath();
        return;
    }
    Workspace& workspace = threadWorkspace();
    // Must live to the end of the function, because the split still reads both the input and the
    // simplified indices.
    const WorkspaceUse use(workspace);
    PackedSimplificationInput& input = workspace.input;
    std::string error;
    if (!buildPackedSimplificationInput(*node, mask, mNormalFormat, vertexCount, triangleCount, input,
                                        error)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to build simplif input mesh " << error << " " << id;
        cancelPath();
        return;
    }
    mStatistics->preSimplifyDurations.add(since(preStart));
    const int64_t simplifyStart = kx::kxSystemUtils::GetTimeBaseMs();
    // Only ever grown, so after a larger model the vector is longer than this model needs; kept,
    // not size(), tells how many indices are valid.
    if (workspace.simplified.size() < input.indexCount) workspace.simplified.resize(input.indexCount);
    kx::kxProgressNotifierCancelSupportOnly simplifyCancel;
    simplifyCancel.setParentCancelInterface(&cancel);
    size_t kept = 0;
    const int code = SingleMeshSimplification::SimplifyIndexedPositions(
        input.positions.data(), input.vertexCount, input.indices.data(), input.indexCount,
        context.targetTriangleCount, workspace.simplified.data(), kept, &simplifyCancel);
    // The suffix shows whether cancellation had already been requested when the simplifier
    // returned its error.
    if (code != 0) {
        KX_LOG_CRITICAL(nullptr) << "Failed to run simplification error, " << code << " " << id
                                 << (cancel.shouldCancel() ? " (canceled)" : "");
        cancelPath();
        return;
    }
    mStatistics->simplifyDurations.add(since(simplifyStart));
    // Simplifying to nothing is not an error: no node is attached, resultTriangleCount is left as
    // it was, and only the total time is added for the rest.
    if (kept == 0) {
        mStatistics->totalDurations.add(since(start));
        return;
    }
    // kept counts indices, three to a triangle: 3000 indices are 1000 triangles, which passes a
    // target of 1000 and fails one of 999.
    const uint64_t triangles = kept / 3;
    if (triangles > uint64_t(context.targetTriangleCount)) {
        KX_LOG_CRITICAL(nullptr) << "invalid simplification output triangle count " << id;
        cancelPath();
        return;
    }
    context.resultTriangleCount = uint32_t(triangles);
    const int64_t postStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxPointer<kx::kxNode> result = new kx::kxNode();
    if (!splitPackedSimplificationResult(input, workspace.simplified.data(), kept, mNormalFormat, *result,
                                         error)) {
        KX_LOG_CRITICAL(nullptr) << "fail to split simplification result per materials " << error << " "
                                 << id;
        // Takes back the count set before the split, so that a model without an attached result
        // does not report triangles.
        context.resultTriangleCount = 0;
        cancelPath();
        return;
    }
    // The decimal build id as the name lets a child of the root be matched to its source model.
    result->SetName(std::to_string(uint32_t(context.sourceModel->buildId)));
    metadata->removeOriginalPsInfo();
    result->setMetadata(metadata.get());
    {
        // The node is complete before the lock is taken, so the mutex is held just for the attach
        // and other workers wait briefly.
        std::lock_guard<std::mutex> lock(mOutput->mutex);
        mOutput->root->AttachChild(result.get());
    }
    // Written outside the lock, since these statistics belong to the running job and not to the
    // shared output.
    mStatistics->postSimplifyDurations.add(since(postStart));
    mStatistics->totalDurations.add(since(start));
}

}  // namespace tq::server
