// Binding the geometry manager to a build: records sized from the geometric database, the static
// low-definition model (given or read from the build's baked file), the dynamic low-definition pair.

#include <algorithm>
#include <memory>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqGeometryManager.h"

namespace zq {

// Runs a GPU load request to its end on the calling thread. A null resource and one whose data is
// already on the GPU both count as success, so callers can pass a geometry's buffers without
// checking them first.
bool zqGeometryManager::UploadNow(kx::kxDynamicLoadingResource* resource) {
    if (resource == nullptr || resource->hasGPUData()) return true;
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> request(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(resource, nullptr));
    if (!request) return false;
    request->execute(nullptr);
    // One call per chunk of at most msMaxUploadSize bytes; buffers stay within 32 bits.
    const uint64_t chunk = std::max<uint64_t>(kx::kxDynamicLoadingResourceHandler::msMaxUploadSize, 1);
    // Under the dynamic-loading policy the CPU copy goes once the data is on the GPU.
    const bool keepCPUData = !kx::kxDynamicLoadingResource::GetLoadPolicy(resource->getResourceType());
    // The call count is bounded so that a request that never reports completion cannot hang the
    // caller. With a chunk of 1048576 bytes, 4294967295 / 1048576 + 1 gives 4096, and the loop
    // gives up once calls reaches 4097.
    for (uint64_t calls = 0; !request->processResource(resource, keepCPUData, false); ++calls) {
        if (calls > 0xFFFFFFFFull / chunk + 1) return false;
    }
    // Leaving the loop only means that the request has ended; whether the data arrived is told by
    // its return code.
    return request->getReturnCode() == kx::kxDynamicLoadingResourceHandler::RC_Success;
}

bool zqGeometryManager::setDMU(const zqGeometricDbCache& cache, const zqDMUInfo& dmu,
                               kx::kxPointer<kx::kxNode> lowDefNode) {
    // The old content goes first, so a failed allocation leaves the manager without the previous
    // build's records. The build properties are stored even then, but no static model is
    // installed.
    clear();
    const zqBuildProperties properties = dmu.getBuildProperties();
    // An invalid cache is not an error here: both sizes become 0 and the allocation is still
    // attempted.
    const uint32_t maxInstances = cache.isValid() ? cache.getMaxInstanceCountPerSourceModel() : 0;
    const uint32_t largestId = cache.isValid() ? cache.getMaxSourceModelId() : 0;
    const bool allocated = allocateSourceModels(largestId, maxInstances);
    mBuildProperties = properties;
    if (!allocated) {
        return false;
    }
    installStaticLowDef(lowDefNode);
    return true;
}

void zqGeometryManager::setStaticLowDefModel(kx::kxPointer<kx::kxNode> lowDefNode) {
    installStaticLowDef(lowDefNode);
    // The next updateController call turns this mark into an update flag on the root scene.
    mChanged = true;
}

void zqGeometryManager::installStaticLowDef(const kx::kxPointer<kx::kxNode>& lowDefNode) {
    // Both slots are emptied before the node is looked at, so a null node, or one without exactly
    // two children, leaves no static model at all.
    mLowDef[0] = nullptr;
    mLowDef[1] = nullptr;
    if (lowDefNode && lowDefNode->GetQuantity() == 2) {
        static const char* const names[2] = {"LowDefModelCulled", "LowDefModel"};
        for (int slot = 0; slot < 2; ++slot) {
            kx::kxGeometry* geometry = kx::DynamicCast<kx::kxGeometry>(lowDefNode->GetChild(slot));
            // A child of another type leaves just its own slot null. Child order matters: child 0
            // becomes the culled model and child 1 the other one.
            if (geometry == nullptr) continue;
            mLowDef[slot] = geometry;
            geometry->SetName(names[slot]);
            if (!UploadNow(geometry->VBuffer.get()) || !UploadNow(geometry->IBuffer.get())) {
                KX_LOG_CRITICAL(nullptr) << "zqGeometryManager. Fail to upload low def model " << names[slot];
            }
        }
    }
}

bool zqGeometryManager::setDMU(const zqGeometricDbCache& cache, const zqDMUInfo& dmu, bool logOnFailure) {
    const std::string folder = dmu.getBuildLocalCacheFolderUtf8();
    kx::kxPointer<kx::kxObject> loaded;
    kx::kxNode* node = nullptr;
    if (GeometryDriverHelper::loadData(folder + "/ld_static_baked.bin", loaded, nullptr, false)) {
        node = kx::DynamicCast<kx::kxNode>(loaded.get());
    }
    // Covers both a failed load and a file whose root object is not a node. Returning here, before
    // the other overload runs, keeps the current build in place.
    if (node == nullptr) {
        if (logOnFailure) {
            KX_LOG_CRITICAL(nullptr) << "zqGeometryManager. Fail to load low def model from : " << folder;
        }
        return false;
    }
    // The loaded pointer still holds the object at this point, which keeps the raw node valid
    // until the new smart pointer takes its own reference.
    return setDMU(cache, dmu, kx::kxPointer<kx::kxNode>(node));
}

void zqGeometryManager::discardMatrices() {
    // The records outlive the list, so their status and list mark must be reset while the list
    // still leads to them.
    for (SourceModelGeometry* record : mDrawable) {
        record->status = SourceModelGeometry::ST_NONE;
        record->inList = false;
    }
    mDrawable.clear();
}

void zqGeometryManager::updateDynamicLowDef(kx::kxPointer<kx::kxGeometry> occluder,
                                            kx::kxPointer<kx::kxGeometry> nonOccluder) {
    const kx::kxPointer<kx::kxGeometry>* given[2] = {&occluder, &nonOccluder};
    for (int slot = 0; slot < 2; ++slot) {
        if (*given[slot]) {
            // A new geometry is only queued for upload. The model in mDynamicLowDef stays drawable
            // until uploadDynamicLowDef swaps in the finished one, which is why mChanged is raised
            // just in the removal branch.
            mDynamicUploaders[slot].attachToGeometry(*given[slot]);
        } else {
            mDynamicLowDef[slot].reset();
            mDynamicUploaders[slot].detach();
            mChanged = true;
        }
    }
}

void zqGeometryManager::updateDynamicLowDefStats(uint64_t occluderTriangles, uint64_t nonOccluderTriangles,
                                                 uint64_t totalTriangles, uint64_t recordCount) {
    const uint64_t stats[4] = {occluderTriangles, nonOccluderTriangles, totalTriangles, recordCount};
    setDynamicLowDefStats(stats);
}

kx::kxGeometry* zqGeometryManager::getLowDefModel(LowDefMeshCulling culling) const {
    // The two accepted enum values double as slot indices, matching the child order used by
    // installStaticLowDef; other values give null.
    return culling == LD_CULLED || culling == LD_NOT_CULLED ? mLowDef[culling].get() : nullptr;
}

kx::kxGeometry* zqGeometryManager::getDynamicLowDefModel(bool occluder) const {
    return mDynamicLowDef[occluder ? 0 : 1].get();
}

}  // namespace zq
