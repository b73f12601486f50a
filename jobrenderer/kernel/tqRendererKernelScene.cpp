#include <cmath>

#include "jobrenderer/kernel/ScreenshotPipeline.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/passes/BlendPass.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxOpenGLEngine.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqLowDefModelBuilder.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace tq {
namespace solvers {

// ---- the scene

kx::kxPointer<kx::kxCutPlane> tqRendererKernel::addCutPlane(const Wm4::Vector3<float>& position,
                                                            const Wm4::Vector3<float>& normal) {
    if (!cutPlaneManager || !rootScene) return nullptr;
    kx::kxPointer<kx::kxScene> node(new kx::kxScene());
    node->SetName("CutPlane");
    Wm4::Vector3<float> axis = normal;
    const float length = std::sqrt(axis.Dot(axis));
    axis = length > 0.0f && std::isfinite(length) ? axis / length : Wm4::Vector3<float>(0.0f, 0.0f, 0.0f);
    Wm4::Matrix3<float> matrix = Wm4::Matrix3<float>::IDENTITY;
    for (int r = 0; r < 3; ++r) matrix(r, 0) = axis[r];
    kx::kxGenericTransformation<float> local;
    local.SetMatrix(matrix);
    local.SetTranslate(position);
    node->setLocalTransformation(local);
    if (rootScene->AttachChild(node.get()) < 0) return nullptr;
    node->UpdateWorldData();
    kx::kxPointer<kx::kxCutPlane> plane = cutPlaneManager->createCutplane(node.get());
    if (!plane) {
        rootScene->DetachChild(node.get());
        return nullptr;
    }
    node->markChanged();
    cutPlaneNodes.push_back(node);
    rootScene->raiseUpdateFlags(kx::kxScene::UPDATE_CUT_PLANES | 1u);
    return plane;
}

bool tqRendererKernel::removeCutPlane(const kx::kxCutPlane* plane) {
    for (auto it = cutPlaneNodes.begin(); it != cutPlaneNodes.end(); ++it) {
        kx::kxScene& node = **it;
        if (plane == nullptr || node.cutPlanes.empty() || node.cutPlanes.front().get() != plane) continue;
        if (cutPlaneManager) cutPlaneManager->removeCutplane(plane);
        if (rootScene) {
            rootScene->DetachChild(&node);
            rootScene->raiseUpdateFlags(kx::kxScene::UPDATE_CUT_PLANES | 1u);
        }
        cutPlaneNodes.erase(it);
        return true;
    }
    return false;
}

void tqRendererKernel::removeAllCutPlanes() {
    while (!cutPlaneNodes.empty()) {
        kx::kxScene& node = *cutPlaneNodes.back();
        if (node.cutPlanes.empty() || !removeCutPlane(node.cutPlanes.front().get())) {
            if (rootScene) rootScene->DetachChild(&node);
            cutPlaneNodes.pop_back();
        }
    }
}

bool tqRendererKernel::groupCutPlanes(const std::vector<kx::kxPointer<kx::kxCutPlane>>& planes) {
    return cutPlaneManager && cutPlaneManager->groupCutPlanes(planes);
}

void tqRendererKernel::setSceneFrame(const Wm4::Vector3<float>& front, const Wm4::Vector3<float>& up,
                                     const Wm4::Vector3<float>& right) {
    sceneFrame[0] = front;
    sceneFrame[1] = up;
    sceneFrame[2] = right;
}

void tqRendererKernel::getSceneFrame(Wm4::Vector3<float>& front, Wm4::Vector3<float>& up,
                                     Wm4::Vector3<float>& right) const {
    front = sceneFrame[0];
    up = sceneFrame[1];
    right = sceneFrame[2];
}

void tqRendererKernel::beginPlacementChanges() {
    if (resourceController) resourceController->pauseAndWait();
}

void tqRendererKernel::endPlacementChanges() {
    if (resourceController) resourceController->resume();
}

bool tqRendererKernel::updateScene(const kx::kxCancelInterfaceReadOnly& cancel) {
    if (geometricDbCache != nullptr && geometricDbCache->getTransformStamp() != placementStamp) {
        // The loader takes the placements again and sends the instance sets it has shown once more;
        // what it loads from now on is placed as the database places it now. Until the sets come,
        // nothing is drawn where it was (no engine update has run since the placements moved, so no
        // new set can be discarded here).
        geometryManager->discardMatrices();
        loaderClient->onVisiblerUpdate();
        // The occluders, baked in world space, follow the placements.
        zq::zqLowDefModelBuilder builder(*geometricDbCache, geometryManager->getBuildProperties());
        kx::kxPointer<kx::kxNode> lowDef;
        if (!builder.buildLowDefGemetricModelUtf8(lowDefPath, lowDef, geometryManager->getGeometryFormat(),
                                                  cancel)) {
            KX_LOG_CRITICAL(nullptr) << "Fail to build low def model " << builder.getLastError();
            return false;
        }
        geometryManager->setStaticLowDefModel(lowDef);
        placementStamp = geometricDbCache->getTransformStamp();
    }
    // The cut-plane manager places the planes and the geometry manager gathers them for the fills at
    // every engine update, the first frame of the shot included: the controllers see the scene
    // before the engine has drawn it once.
    kx::kxOpenGLPassRenderingContext* context = engine->getPassContext();
    if (context != nullptr && context->scene == nullptr) context->scene = engine->getScene();
    // The checker ground plane: the scene frame under the build's box as the database holds it now.
    BlendPass::SceneFrame frame;
    frame.front = sceneFrame[0];
    frame.up = sceneFrame[1];
    frame.third = sceneFrame[2];
    kxBBox box;
    if (geometricDbCache != nullptr && geometricDbCache->isValid()) {
        for (uint32_t i = 0; i < geometricDbCache->getInstanceCount(); ++i) {
            const float* b = geometricDbCache->getGeometryBox(geometricDbCache->getGeometryIdOfInstance(i));
            if (b != nullptr) box.extend(kxBBox(b[0], b[1], b[2], b[3], b[4], b[5]));
        }
    }
    frame.hasBox = !box.isEmpty();
    if (frame.hasBox) {
        frame.boxMin = box.min;
        frame.boxMax = box.max;
    }
    for (BlendPass* blend : pipelineConfiguration->getBlendPasses()) blend->setSceneFrame(frame);
    return true;
}

void tqRendererKernel::releaseScene() {
    removeAllCutPlanes();
    if (engine && cutPlaneManager) engine->removeController(cutPlaneManager.get());
    cutPlaneManager.reset();
}

}  // namespace solvers
}  // namespace tq
