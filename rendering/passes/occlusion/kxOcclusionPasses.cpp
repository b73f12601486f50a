/*
 * Publishes the renderables to draw by one of two means. The first pass keeps lists of boxes and
 * lights, tests them on the GPU in run and reads the answer in a later begin, so its output lags
 * behind the test. The second culls inside run and has nothing to read back. In both, the pipeline
 * is given the addresses of the output members, so these are refilled in place.
 */
#include "rendering/passes/occlusion/kxOcclusionPasses.h"

#include <GL/glew.h>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxRenderableSpatial.h"
#include "kxSceneGraph/kxTexture.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/textures/kxTextureManager.h"

namespace kx {

const kxRtti kxHBZOcclusionPassCoreImplementation::TYPE("kx.kxHBZOcclusionPassCoreImplementation",
                                                        &kxOpenGLPass::TYPE);
const kxRtti kxClassicOcclusionPass::TYPE("kx.kxClassicOcclusionPass", &kxOpenGLPass::TYPE);

namespace {
constexpr uint32_t kBoxesChanged = 0x442u;  // scene-root change bits that rebuild the boxes
constexpr uint32_t kViewChanged = 0x45u;    // scene-root change bits that cull again
constexpr uint8_t kSkipSubtree = 0x4u;      // node flag: the node and its subtree are left out
constexpr unsigned kPoolStep = 20;

uint32_t occlusionResourceMask() {
    return uint32_t(kxVertexBuffer::kResourceType | kxIndexBuffer::kResourceType | kxTexture::kResourceType);
}

// Starts at the parent, so a level-of-detail node does not count as being below itself.
bool belowLevelOfDetail(const kxSpatial* spatial) {
    for (const kxSpatial* p = spatial->GetParent(); p != nullptr; p = p->GetParent()) {
        if (DynamicCast<kxLODNode>(p) != nullptr) return true;
    }
    return false;
}

// Every spatial of the subtree, depth-first in child order.
void collectNodes(kxSpatial* root, std::vector<kxSpatial*>& nodes) {
    std::vector<kxSpatial*> stack;
    if (root != nullptr) stack.push_back(root);
    while (!stack.empty()) {
        kxSpatial* spatial = stack.back();
        stack.pop_back();
        nodes.push_back(spatial);
        if (kxNode* node = DynamicCast<kxNode>(spatial)) {
            for (int i = node->GetQuantity() - 1; i >= 0; --i) {
                if (kxSpatial* child = node->GetChild(i)) stack.push_back(child);
            }
        }
    }
}

// The renderables of a level's subtree, depth-first, leaving out flagged subtrees.
void appendRenderables(kxSpatial* level, std::vector<kxRenderableSpatial*>& items) {
    std::vector<kxSpatial*> stack;
    if (level != nullptr) stack.push_back(level);
    while (!stack.empty()) {
        kxSpatial* spatial = stack.back();
        stack.pop_back();
        // Tested before the children are pushed, so the flag cuts off everything below; set on the
        // level itself, it leaves no renderable at all.
        if ((spatial->getDisplayState() & kSkipSubtree) != 0) continue;
        if (kxRenderableSpatial* renderable = DynamicCast<kxRenderableSpatial>(spatial))
            items.push_back(renderable);
        if (kxNode* node = DynamicCast<kxNode>(spatial)) {
            for (int i = node->GetQuantity() - 1; i >= 0; --i) {
                if (kxSpatial* child = node->GetChild(i)) stack.push_back(child);
            }
        }
    }
}
}  // namespace

kxHBZ_AABB_Core::kxHBZ_AABB_Core() = default;
kxHBZ_AABB_Core::~kxHBZ_AABB_Core() = default;

// True when the box was computed again: its node moved, or follow has just given it a node. The
// second case is reported once even if nothing moved, because a pooled box may have stood for
// another node before.
bool kxHBZ_AABB_Core::hasMoved() {
    if (node == nullptr || (!mFollowed && (node->getChangeFlags() & kxSpatial::CHANGE_MOVED) == 0))
        return false;
    mFollowed = false;
    kxMeshUtils::computeAABB(center, halfExtent, GetWorldBoundingVolume(node));
    return true;
}

void kxHBZ_AABB_Core::follow(kxSpatial* spatial) {
    node = spatial;
    mFollowed = true;
    kxMeshUtils::computeAABB(center, halfExtent, GetWorldBoundingVolume(spatial));
}

kxHBZOcclusionPassCoreImplementation::kxHBZOcclusionPassCoreImplementation(const std::string& name)
    : kxOpenGLPass(name), mTestView(mTestData, mOcclusion.getResultsWidth()) {
    mOcclusion.registerHBZTestData(&mTestView);
}

kxHBZOcclusionPassCoreImplementation::~kxHBZOcclusionPassCoreImplementation() {
    // mOcclusion knows mTestView by its address only, so it has to drop it before the members are
    // destroyed.
    mOcclusion.unregisterHBZTestData(&mTestView);
}

std::string kxHBZOcclusionPassCoreImplementation::getStats() const {
    return "Number of Visible Items: " + std::to_string(visibleSet.size()) + "\n" +
           "Number of Visible Lights: " + std::to_string(mVisibleLightCount);
}

uint32_t kxHBZOcclusionPassCoreImplementation::getResourceValidationMask() const {
    return occlusionResourceMask();
}

void kxHBZOcclusionPassCoreImplementation::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxOpenGLPass::inOutVariableResolution(context);
    kxPipeline::DeclareOutputVariable("VisibleSet", "kxVisibleSet*", &visibleSet, context);
    kxPipeline::DeclareOutputVariable("VisibleLights", "kxVisibleLights", &mVisibleLights, context);
}

// Grows by one step at most, so indexes have to be asked for in order: with 20 boxes, index 20
// grows the pool to 40, but index 45 would still return null. rebuild counts up from 0 and so can
// use the result unchecked.
kxHBZ_AABB_Core* kxHBZOcclusionPassCoreImplementation::getAABB(unsigned int index) {
    if (index >= mPool.size()) increasePool(kPoolStep);
    return index < mPool.size() ? mPool[index].get() : nullptr;
}

// The boxes are separate heap objects, so pointers to them in the test lists stay valid when the
// vector reallocates.
void kxHBZOcclusionPassCoreImplementation::increasePool(unsigned int n) {
    mPool.reserve(mPool.size() + n);
    for (unsigned int i = 0; i < n; ++i) mPool.emplace_back(new kxHBZ_AABB_Core);
}

// Reading comes before rebuilding, because result bytes are matched to boxes by position: after a
// rebuild, item 5 may be another object.
void kxHBZOcclusionPassCoreImplementation::begin(bool) {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0, bytesPerItem = 0;
    mOcclusion.getResult(bytes, count, bytesPerItem, nullptr, nullptr);
    if (bytes != nullptr) {
        onResults(bytes, count, bytesPerItem);
    } else {
        publishNothing();
    }
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->scene == nullptr) return;
    if ((context->scene->changeFlags & kBoxesChanged) == 0) return;
    rebuild(context->scene);
}

// Boxes are handed out from pool index 0 again, so the old list entries have to go first: they
// would point at boxes that now follow other nodes.
void kxHBZOcclusionPassCoreImplementation::rebuild(kxScene* scene) {
    std::vector<kxHBZ_AABB*>& statics = mTestData.editStaticBoxes(true);
    std::vector<kxHBZ_AABB*>& dynamics = mTestData.editDynamicBoxes(true);
    std::vector<kxLightNode*>& lights = mTestData.editAllLightNodes(true);
    statics.clear();
    dynamics.clear();
    lights.clear();
    mVisibleLights.clear();
    std::vector<kxSpatial*> nodes;
    collectNodes(scene, nodes);
    unsigned int index = 0;
    size_t withoutLight = 0;
    for (kxSpatial* spatial : nodes) {
        if (kxLightNode* lightNode = DynamicCast<kxLightNode>(spatial)) {
            // A node without a light is left out of both lists, which keeps entry j of the light
            // list and entry j of mVisibleLights the same light.
            if (lightNode->getLight() == nullptr) {
                ++withoutLight;
                continue;
            }
            lights.push_back(lightNode);
            mVisibleLights.push_back({lightNode->getLight(), false});
            continue;
        }
        // A level-of-detail node is tested as one box for all its levels, and plain renderables
        // below it get none: three levels of five meshes make one item, not fifteen. appendVisible
        // picks the level later.
        const bool lod = DynamicCast<kxLODNode>(spatial) != nullptr;
        if (!lod && (DynamicCast<kxRenderableSpatial>(spatial) == nullptr || belowLevelOfDetail(spatial)))
            continue;
        kxHBZ_AABB_Core* box = getAABB(index++);
        box->follow(spatial);
        (kxMeshUtils::getFirstAnimatedAncestor(spatial) != nullptr ? dynamics : statics).push_back(box);
    }
    if (withoutLight != 0) {
        KX_LOG_WARNING(nullptr) << "kxHBZOcclusionPass " << GetName() << ": " << uint64_t(withoutLight)
                                << " light node(s) without a light left out of the occlusion tests";
    }
}

void kxHBZOcclusionPassCoreImplementation::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->textureManager == nullptr) return;
    TextureDescriptor description;
    description.mode = TM_Static;
    description.width = context->contextSize[0];
    description.height = context->contextSize[1];
    description.target = TT_Texture2D;
    description.internalFormat = TextureInternalFormat(GL_DEPTH24_STENCIL8);
    description.externalFormat = TextureExternalFormat(GL_DEPTH_STENCIL);
    description.type = TextureType(GL_UNSIGNED_INT_24_8);
    description.magFilter = TextureMagFilter(GL_NEAREST);
    description.minFilter = TextureMinFilter(GL_NEAREST);
    description.contextSized = true;
    const TextureReference depth = context->textureManager->requestNamedTexture("GBUFFER_DEPTH", description);
    if (!depth.isValid()) return;
    mOcclusion.beginTests(context);
    // A visible item adds 255 to its first byte and a cut one adds 0 to its second, so only the
    // first byte carries information here.
    mOcclusion.testVisibility(255, 0, &mTestView, depth, context);
    mOcclusion.endTest(context);
}

// The cast relies on the lists holding boxes from getAABB and nothing else. The level of detail is
// chosen when results are read, with the camera of that moment and not the one of the test.
void kxHBZOcclusionPassCoreImplementation::appendVisible(kxHBZ_AABB* box) {
    kxHBZ_AABB_Core* core = static_cast<kxHBZ_AABB_Core*>(box);
    if (core == nullptr || core->node == nullptr) return;
    if (kxLODNode* lod = DynamicCast<kxLODNode>(core->node)) {
        kxOpenGLPassRenderingContext* context = getCurrentContext();
        const int level = lod->computeVisibleLOD(context != nullptr ? context->camera : nullptr, lodPolicy);
        appendRenderables(lod->GetChild(level), mVisibleItems);
    } else if (kxRenderableSpatial* renderable = DynamicCast<kxRenderableSpatial>(core->node)) {
        mVisibleItems.push_back(renderable);
    }
}

// Items are read in the order statics, lights, dynamics, which has to match the numbering of the
// test data. With 3 statics, 2 lights and 4 dynamics, the lights are items 3 and 4 and the
// dynamics 5 to 8; at two bytes per item the last one is read from byte 16.
void kxHBZOcclusionPassCoreImplementation::onResults(const uint8_t* bytes, uint32_t count,
                                                     uint32_t bytesPerItem) {
    mVisibleItems.clear();
    const std::vector<kxHBZ_AABB*>& statics = mTestData.getStaticBoxes();
    const std::vector<kxLightNode*>& lights = mTestData.getAllLightNodes();
    const std::vector<kxHBZ_AABB*>& dynamics = mTestData.getDynamicBoxes();
    const size_t s = bytesPerItem;
    // The bytes cover every item tested; a shorter read (never expected) reads as hidden.
    auto visible = [&](size_t item) { return item < count && bytes[item * s] != 0; };
    for (size_t i = 0; i < statics.size(); ++i) {
        if (visible(i)) appendVisible(statics[i]);
    }
    mVisibleLights.resize(lights.size(), kxVisibleLight{nullptr, false});
    mVisibleLightCount = 0;
    for (size_t j = 0; j < lights.size(); ++j) {
        kxLight* light = lights[j]->getLight();
        mVisibleLights[j].light = light;
        // A light whose farAttenuation is 0 counts as visible whatever its test says;
        // publishNothing keeps the same rule.
        mVisibleLights[j].visible =
            light != nullptr && (light->farAttenuation == 0.0f || visible(statics.size() + j));
        if (mVisibleLights[j].visible) ++mVisibleLightCount;
    }
    const size_t first = statics.size() + lights.size();
    for (size_t d = 0; d < dynamics.size(); ++d) {
        if (visible(first + d)) appendVisible(dynamics[d]);
    }
    visibleSet.assign(mVisibleItems.begin(), mVisibleItems.end());
}

// Runs when begin gets no bytes, as before the first copy or after a discarded frame. The visible
// set is emptied, not left at its last state.
void kxHBZOcclusionPassCoreImplementation::publishNothing() {
    mVisibleItems.clear();
    visibleSet.clear();
    mVisibleLightCount = 0;
    for (kxVisibleLight& entry : mVisibleLights) {
        entry.visible = entry.light != nullptr && entry.light->farAttenuation == 0.0f;
        if (entry.visible) ++mVisibleLightCount;
    }
}

kxClassicOcclusionPass::kxClassicOcclusionPass(const std::string& name) : kxOpenGLPass(name) {}
kxClassicOcclusionPass::~kxClassicOcclusionPass() = default;

std::string kxClassicOcclusionPass::getStats() const {
    return "Number ov Visible Items: " + std::to_string(mCuller.GetVisibleSet().size());
}

uint32_t kxClassicOcclusionPass::getResourceValidationMask() const { return occlusionResourceMask(); }

void kxClassicOcclusionPass::begin(bool) {}

void kxClassicOcclusionPass::inOutVariableResolution(kxPipelineCompileContext* context) {
    kxOpenGLPass::inOutVariableResolution(context);
    kxPipeline::DeclareOutputVariable("VisibleSet", "kxVisibleSet*", &mCuller.editVisibleSet(), context);
}

void kxClassicOcclusionPass::run() {
    kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || context->scene == nullptr || context->camera == nullptr) return;
    // Without a change bit the culler does not run, and its set, which is the published output,
    // stays as the last cull left it. The same holds when context, scene or camera is missing.
    if ((context->scene->changeFlags & kViewChanged) == 0) return;
    mCuller.SetCamera(context->camera);
    mCuller.ComputeVisibleSet(context->scene, lodPolicy, false);
}

}  // namespace kx
