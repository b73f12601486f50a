// One source model of the static low-definition model: load its stored node, rebuild its
// simplification input, simplify it to its target, split the result per material and attach it.

#include <climits>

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

int64_t since(int64_t start) {
    return start == INT64_MIN ? INT64_MAX : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

}  // namespace

SimplifyFunctor::SimplifyFunctor(StaticLowDefOutput& output, PostProcessThreadResult& statistics,
                                 uint32_t normalFormat, const std::string& tempFolder)
    : mOutput(&output), mStatistics(&statistics), mNormalFormat(normalFormat), mTempFolder(tempFolder) {}

void SimplifyFunctor::operator()(SourceModelPostProcessContext& context, kx::kxIoDeviceRandomAccess& device,
                                 kx::kxCancelInterface& cancel) {
    if (cancel.shouldCancel()) return;
    if (context.targetTriangleCount == 0) {
        KX_LOG_CRITICAL(nullptr) << "A source model that sould not be simplified landed in simplify functor";
        return;
    }
    const std::string id = instancegraph::IdText(context.sourceModel->id);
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
    const std::string path = kx::kxDirUtils::JoinPath(mTempFolder, sourceModelIdToHex(id) + ".weights");
    std::vector<uint64_t> mask;
    uint32_t vertexCount = 0, triangleCount = 0;
    if (!loadVertexBitMask(path, mask, vertexCount, triangleCount)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to retrieve vertex bit vector " << id;
        cancelPath();
        return;
    }
    kx::kxPointer<kx::kxTriMesh> input;
    std::string error;
    uint32_t maxMaterialId = 0;
    if (!buildSimplificationInput(*node, mask, mNormalFormat, vertexCount, triangleCount, input, error,
                                  maxMaterialId)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to build simplif input mesh " << error << " " << id;
        cancelPath();
        return;
    }
    mStatistics->preSimplifyDurations.add(since(preStart));
    const int64_t simplifyStart = kx::kxSystemUtils::GetTimeBaseMs();
    MultiPassSimplification::kxSimplificationOutput output(0);
    kx::kxPointer<kx::kxVertexBuffer> weights =
        MultiPassSimplification::CreateDefaultWeights(input->getVBuffer()->GetAttributes());
    kx::kxProgressNotifierCancelSupportOnly simplifyCancel;
    simplifyCancel.setParentCancelInterface(&cancel);
    const int code = SingleMeshSimplification::SimplifyMesh(*input, {context.targetTriangleCount}, &output,
                                                            nullptr, weights.get(), &simplifyCancel);
    if (code != 0) {
        KX_LOG_CRITICAL(nullptr) << "Failed to run simplification error, " << code << " " << id
                                 << (cancel.shouldCancel() ? " (canceled)" : "");
        cancelPath();
        return;
    }
    std::vector<kx::kxPointer<kx::kxTriMesh>> simplified;
    SingleMeshSimplification::BuildMeshesFromMeshData(*input, output, simplified);
    mStatistics->simplifyDurations.add(since(simplifyStart));
    if (simplified.empty() || !simplified[0]) {
        mStatistics->totalDurations.add(since(start));
        return;
    }
    if (simplified.size() > 1) {
        KX_LOG_CRITICAL(nullptr) << "invalid simplified mesh count " << id;
        cancelPath();
        return;
    }
    const int triangles = simplified[0]->GetTriangleQuantity();
    if (int64_t(triangles) > int64_t(context.targetTriangleCount)) {
        KX_LOG_CRITICAL(nullptr) << "invalid simplification output triangle count " << id;
        cancelPath();
        return;
    }
    context.resultTriangleCount = uint32_t(triangles);
    const int64_t postStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxPointer<kx::kxNode> result = new kx::kxNode();
    if (!splitSimplifiedMeshPerMaterial(*simplified[0], *result, maxMaterialId, mNormalFormat, error)) {
        KX_LOG_CRITICAL(nullptr) << "fail to split simplification result per materials " << error << " "
                                 << id;
        context.resultTriangleCount = 0;
        cancelPath();
        return;
    }
    result->SetName(std::to_string(uint32_t(context.sourceModel->buildId)));
    metadata->removeOriginalPsInfo();
    result->setMetadata(metadata.get());
    {
        std::lock_guard<std::mutex> lock(mOutput->mutex);
        mOutput->root->AttachChild(result.get());
    }
    mStatistics->postSimplifyDurations.add(since(postStart));
    mStatistics->totalDurations.add(since(start));
}

}  // namespace tq::server
