/*
 * Keeps a flat list of the scene's lights and decides on each run which of them reach the camera's
 * view. run() rebuilds the list through collectLights when the scene reports a relevant change,
 * clears all marks, then tests each light that may be sent against the frustum built by
 * cameraFrustum. Later passes read the same vector through the declared output, so its marks are
 * valid for the latest run.
 */
#include "rendering/passes/deferred/kxLightVisibilityPass.h"

#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "rendering/passes/deferred/kxDeferredShading.h"
#include "wm4/Wm4IntrSphere3Frustum3.h"

namespace kx {

const kxRtti kxLightVisibilityPass::TYPE("kx.kxLightVisibilityPass", &kxOpenGLPass::TYPE);

namespace {
constexpr uint32_t kLightsChanged = 0x22u;  // scene-root change bits that invalidate the list
constexpr uint8_t kSkipSubtree = 0x4u;      // node flag: the node and its subtree hold no listed light

// (x, y, z, 1) * M, divided by w.
Wm4::Vector3<float> unproject(const Wm4::Matrix4<float>& m, float x, float y, float z) {
    float q[4];
    for (int c = 0; c < 4; ++c) q[c] = x * m(0, c) + y * m(1, c) + z * m(2, c) + m(3, c);
    // A zero w is replaced by 1, so the result stays undivided instead of becoming infinite.
    const float w = q[3] != 0.0f ? q[3] : 1.0f;
    return Wm4::Vector3<float>(q[0] / w, q[1] / w, q[2] / w);
}
}  // namespace

kxLightVisibilityPass::kxLightVisibilityPass(const std::string& name) : kxOpenGLPass(name) {}
kxLightVisibilityPass::~kxLightVisibilityPass() = default;

bool kxLightVisibilityPass::shouldSendLight(const kxLight* light) {
    return light != nullptr && light->type != kxLight::LT_NONE && light->enabled && !light->isIgnored();
}

Wm4::Frustum3<float> kxLightVisibilityPass::cameraFrustum(const kxCamera& camera) {
    float nearDistance = 0.0f, farDistance = 0.0f;
    deferred::cameraDepthRange(camera, nearDistance, farDistance);
    // The near rectangle's upper right corner in view space gives the two bounds.
    const Wm4::Vector3<float> corner = unproject(camera.getInverseProjectionMatrix(), 1.0f, 1.0f, -1.0f);
    // The up bound comes before the right bound, hence y before x; the frustum mirrors both to the
    // opposite sides. With near 1, a 90 degree vertical angle and 2:1 aspect the corner is (2, 1,
    // -1), giving 1 and 2.
    Wm4::Frustum3<float> frustum(camera.getLocation(), camera.getViewDirection(), camera.getUpVector(),
                                 camera.getRightVector(), nearDistance, farDistance, corner[1], corner[0]);
    frustum.Update();
    return frustum;
}

void kxLightVisibilityPass::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxPipeline::ResolveInputVariable("LightPassType", "int", &lightPassType, context, true);
    // Publishes the address of the member, which run() refills in place, so readers need no new
    // lookup after a rebuild.
    kxPipeline::DeclareOutputVariable("VisibleLights", "kxVisibleLights", &visibleLights, context);
}

void kxLightVisibilityPass::collectLights(kxSpatial* root) {
    std::vector<kxSpatial*> stack;
    if ((root->getDisplayState() & kSkipSubtree) == 0) stack.push_back(root);
    while (!stack.empty()) {
        kxSpatial* spatial = stack.back();
        stack.pop_back();
        if (kxLightNode* lightNode = DynamicCast<kxLightNode>(spatial)) {
            // Lights are listed whether enabled or not; run() filters them each time, so switching
            // one on or off needs no rebuild.
            if (lightNode->getLight() != nullptr) visibleLights.push_back({lightNode->getLight(), false});
        }
        if (kxNode* node = DynamicCast<kxNode>(spatial)) {
            // Pushed last to first because the stack reverses them: children A, B, C go in as C,
            // B, A, and A's whole subtree is finished before B.
            for (int i = node->GetQuantity() - 1; i >= 0; --i) {
                kxSpatial* child = node->GetChild(i);
                if (child != nullptr && (child->getDisplayState() & kSkipSubtree) == 0)
                    stack.push_back(child);
            }
        }
    }
}

void kxLightVisibilityPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->scene == nullptr) return;
    kxScene* scene = context->scene;
    // Either bit is enough. Otherwise the stored light pointers are used again without a walk, so
    // adding or removing a light has to set one of them. A scene without lights is walked on each
    // run.
    if ((scene->changeFlags & kLightsChanged) != 0 || visibleLights.empty()) {
        visibleLights.clear();
        collectLights(scene);
    }
    if (visibleLights.empty()) return;
    // Cleared before the camera check, so a run without a camera leaves nothing marked from the
    // frame before.
    for (kxVisibleLight& entry : visibleLights) entry.visible = false;
    if (context->camera == nullptr) return;
    const kxCamera& camera = *context->camera;
    const Wm4::Frustum3<float> frustum = cameraFrustum(camera);
    const int type = lightPassType != nullptr ? *lightPassType : 0;
    for (kxVisibleLight& entry : visibleLights) {
        kxLight* light = entry.light;
        if (!shouldSendLight(light)) continue;
        const Wm4::Sphere3<float>* bounds = light->getBoundingVolume();
        switch (type) {
            case 0:
                entry.visible = kxMeshUtils::intersectionLightCamera(light, frustum, &camera, 1.0f, false);
                break;
            case 1:
                // Differs from type 0 in the last argument, which is true just for lights that
                // have a bounding volume.
                entry.visible =
                    kxMeshUtils::intersectionLightCamera(light, frustum, &camera, 1.0f, bounds != nullptr);
                break;
            case 2:
                // The sphere test rejects a light before the range test; this break leaves the
                // switch with visible still false. A light without a bounding volume goes straight
                // to the range test.
                if (bounds != nullptr && !Wm4::IntrSphere3Frustum3<float>(*bounds, frustum).Test()) break;
                entry.visible = kxMeshUtils::intersectionLightCamera(light, frustum, &camera, 1.0f, false);
                break;
            default:
                break;
        }
    }
}

}  // namespace kx
