/*
 * Decodes a source model in two stages: the bytes are loaded into a node tree, then the vertex
 * buffers of its meshes are replaced one by one in the target normal format. The scene is handed
 * to the caller between the stages, so a result of 4 can come with or without a scene.
 */
#include "streaming/cache/GeometricDataRetrieverInterface.h"

#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/kxLogObject.h"
#include "skimwaveCore/zqNormalFormatConversion.h"

namespace zqLoader {

int GeometricDataRetrieverInterface::ExtractSpatialFromRubBuffer(
    zq::GeometryDriverHelper& driver, const std::vector<uint8_t>& bytes,
    kx::kxPointer<kx::kxSpatial>* spatial, zq::NormalFormat storedFormat, zq::NormalFormat targetFormat,
    const kx::kxCancelInterfaceReadOnly& cancel, uint64_t maxPlainBytes, std::string* errorText) {
    if (spatial == nullptr) return 0;
    *spatial = nullptr;
    kx::kxIoDeviceByteContainerReadOnly device(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    kx::kxPointer<kx::kxNode> node;
    (void)driver;  // the load is stateless; the helper stays per thread for its save scratch
    std::string error;
    // A load that reports success but yields no node also counts as a failure.
    if (!zq::GeometryDriverHelper::loadData(device, node, &cancel, true, &error, maxPlainBytes) ||
        node == nullptr) {
        // Cancellation is asked only after a failed load, so it takes precedence over a decoding
        // error and leaves errorText untouched.
        if (cancel.shouldCancel()) return 1;
        KX_LOG_DEBUG("zqgeom") << "ExtractSpatialFromRubBuffer fail to load mesh: " << error;
        if (errorText != nullptr) *errorText = error;
        return 4;
    }
    *spatial = node.get();
    if (targetFormat == zq::NormalFormatInvalid) return 0;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, node.get(), true);
    // Cancellation is not polled here. If the second of three meshes fails, the first keeps its
    // converted buffer and the other two their stored format.
    for (kx::kxTriMesh* mesh : meshes) {
        kx::kxPointer<kx::kxVertexBuffer> converted;
        if (!zq::normalformat::ConvertPositionAndNormal(mesh->getVBuffer(), storedFormat, targetFormat,
                                                        converted)) {
            KX_LOG_DEBUG("zqgeom") << "ExtractSpatialFromRubBuffer fail to convert normal format";
            if (errorText != nullptr) *errorText = "Fail to convert the normal format";
            return 4;
        }
        mesh->VBuffer = converted;
    }
    return 0;
}

}  // namespace zqLoader
