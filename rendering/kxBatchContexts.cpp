/*
 * Draws lists of renderables with one shader each, orders them by distance to a camera, and
 * destroys lists of such batches. Both draw methods activate the batch shader through the
 * context's shader manager, hand items to the hardware renderer with the caller's callbacks and
 * batch data, and release the shader again on each way out after the activation. Drawing follows
 * the list as it stands, so sort has to run before draw when the order matters.
 */
#include "rendering/kxBatchContexts.h"

#include <GL/glew.h>

#include <algorithm>

#include "kxSceneGraph/kxCuller.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/shaders/kxShaderMgr.h"

namespace kx {

// The virtual destructor makes this family polymorphic, which the dynamic_cast in the instanced
// draw depends on.
kxBatchData::~kxBatchData() = default;
kxLightPassBatchData::~kxLightPassBatchData() = default;
kxParticlePassBatchData::~kxParticlePassBatchData() = default;
kxTransparencyPassBatchData::~kxTransparencyPassBatchData() = default;
kxPickingPassBatchData::~kxPickingPassBatchData() = default;
kxInstanciedBatchData::~kxInstanciedBatchData() = default;

namespace {

kxShaderMgr* managerOf(const kxOpenGLPassRenderingContext* context) {
    return context != nullptr ? context->shaderManager : nullptr;
}

// use, then the previous program released and forgotten and the current one activated.
void activateBatchShader(kxShaderMgr* manager, kxShader* shader) {
    if (manager == nullptr) {
        if (shader != nullptr) shader->activate();
        return;
    }
    manager->use(shader);
    // What gets activated is the shader the manager reports after use, not the argument. release
    // takes no shader, so the previous program is dropped before the new one is activated.
    if (manager->getCurrent() != nullptr) {
        if (manager->getPrevious() != nullptr) {
            kxShader::release();
            manager->forgetPrevious();
        }
        manager->getCurrent()->activate();
    }
}

// Without a manager there is nothing to ask, so the program is released unconditionally; with one,
// only when it has a current shader. Forgetting the current shader ends the pairing with
// activateBatchShader.
void releaseBatchShader(kxShaderMgr* manager) {
    if (manager == nullptr || manager->getCurrent() != nullptr) {
        kxShader::release();
    }
    if (manager != nullptr) {
        manager->forgetCurrent();
    }
}

// An item that is not a kxGeometry counts as having no flags, which makes sort choose near first.
uint32_t renderFlagsOf(const kxRenderableSpatial* item) {
    const kxGeometry* geometry = DynamicCast<kxGeometry>(item);
    return geometry != nullptr ? geometry->renderFlags : 0u;
}

}  // namespace

// The key d² - r² is the squared length of the tangent from the camera to the sphere, so size
// counts as well as distance. With centre distance 10 and radius 6 the key is 64; with 9 and 1 it
// is 80, so near first puts the larger sphere ahead although its centre is farther. A negative key
// means the camera is inside that sphere, and then both items are compared by centre distance.
bool kxBatchRenderContext::RSpatialComparator::operator()(const kxRenderableSpatial* a,
                                                          const kxRenderableSpatial* b) const {
    const kxBoundingSphere sa = GetWorldBoundingSphere(a);
    const kxBoundingSphere sb = GetWorldBoundingSphere(b);
    auto distance = [this](const Wm4::Vector3<float>& c) {
        const float x = c[0] - mCamera[0], y = c[1] - mCamera[1], z = c[2] - mCamera[2];
        float d = x * x;
        d += y * y;
        d += z * z;
        return d;
    };
    // A spatial without bound counts as a point at its world translation.
    const float ra = sa.radius < 0.0f ? 0.0f : sa.radius, rb = sb.radius < 0.0f ? 0.0f : sb.radius;
    const float da = distance(sa.radius < 0.0f ? a->World.GetTranslate() : sa.center);
    const float db = distance(sb.radius < 0.0f ? b->World.GetTranslate() : sb.center);
    const float ka = da - ra * ra, kb = db - rb * rb;
    if (ka >= 0.0f && kb >= 0.0f) {
        // Equality is settled first: with far first, (kb > ka) == false would hold in both
        // directions for equal keys, and each item would claim to precede the other.
        if (ka == kb) return a < b;
        return (kb > ka) == mNearFirst;
    }
    if (da == db) return a < b;
    return (db > da) == mNearFirst;
}

kxBatchRenderContext::kxBatchRenderContext() = default;
kxBatchRenderContext::~kxBatchRenderContext() = default;

void kxBatchRenderContext::draw(kxOpenGLPassRenderingContext* context, kxItemCallback pre,
                                kxItemCallback post, kxBatchData* batchData) {
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    if (renderables.empty() || renderer == nullptr || renderables.front() == nullptr) {
        return;
    }
    kxShaderMgr* manager = managerOf(context);
    activateBatchShader(manager, shader);
    const kxRenderableSpatial* first = renderables.front();
    const bool geometryRoad = first->IsDerived(kxGeometry::TYPE);
    kxGLRenderer* glRenderer = dynamic_cast<kxGLRenderer*>(renderer);
    // The shader is already active at this point, so leaving without a drawable road has to
    // release it. The generic road exists only on kxGLRenderer.
    if (!geometryRoad && (!first->IsDerived(kxBaseGeometry::TYPE) || glRenderer == nullptr)) {
        releaseBatchShader(manager);
        return;
    }
    kxVertexBuffer* last = nullptr;
    for (kxRenderableSpatial* item : renderables) {
        kxGeometry* geometry = DynamicCast<kxGeometry>(item);
        if (geometry == nullptr) {
            continue;
        }
        last = geometry->getVBuffer();
        unsigned counter = 0;
        renderer->loadGPUData(last, true);
        renderer->enableVBuffer(last);
        if (geometryRoad) {
            renderer->drawKxGeometryImplementation(context, geometry, counter, pre, post, batchData);
        } else {
            glRenderer->drawGenericGeometryImplementation(context, geometry, counter, pre, post, batchData);
        }
    }
    // The last enabled buffer, also when items after it were skipped: nothing stays bound.
    if (last != nullptr) {
        renderer->disableVBuffer(last);
    }
    renderer->disableIBuffer();
    releaseBatchShader(manager);
}

void kxBatchRenderContext::sort(const Wm4::Vector3<float>& cameraPosition) {
    if (renderables.empty()) {
        return;
    }
    // The first item decides for the whole list. Flags 0x4000 share a bit with the mask and give
    // far first; 0x2000 shares none and gives near first.
    const bool nearFirst = (renderFlagsOf(renderables.front()) & 0x14000u) == 0;
    // The comparator mixes two keys and may meet NaNs, so it need not be a strict weak order: a
    // merge sort stays within the list whatever it answers, where an introsort may not.
    std::stable_sort(renderables.begin(), renderables.end(), RSpatialComparator(nearFirst, cameraPosition));
}

void kxBatchRenderContext::clear() {
    renderables.clear();
    shader = nullptr;
}

bool kxBatchRenderContext::debugFind(const std::string& text) const {
    for (const kxRenderableSpatial* item : renderables) {
        if (item != nullptr && item->GetName().find(text) != std::string::npos) {
            KX_LOG_DEBUG(nullptr) << "Found object in batch";
            return true;
        }
    }
    return false;
}

kxInstanciedBatchRenderContext::kxInstanciedBatchRenderContext() {
    GLint components = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &components);
    // 4096 components give 128 instances per draw. Fewer than 32, or a query that writes nothing,
    // give 0, which draw raises to 1.
    mMaxInstancesPerBatch = uint32_t(components > 0 ? components : 0) / 32u;
}

kxInstanciedBatchRenderContext::~kxInstanciedBatchRenderContext() = default;

void kxInstanciedBatchRenderContext::draw(kxOpenGLPassRenderingContext* context, kxItemCallback pre,
                                          kxItemCallback post, kxBatchData* batchData) {
    kxShaderMgr* manager = managerOf(context);
    activateBatchShader(manager, shader);
    kxHardwareRendererInterface* renderer = kxRendererInterface::GetHardwareRenderer();
    kxGeometry* geometry = renderables.empty() ? nullptr : DynamicCast<kxGeometry>(renderables.front());
    if (renderer == nullptr || geometry == nullptr) {
        releaseBatchShader(manager);
        return;
    }
    // Null when the batch data is of another class: the draws then run without a reported range,
    // and the callbacks still receive batchData.
    kxInstanciedBatchData* range = dynamic_cast<kxInstanciedBatchData*>(batchData);
    renderer->loadGPUData(geometry->getVBuffer(), true);
    renderer->enableVBuffer(geometry->getVBuffer());
    renderer->loadGPUData(geometry->getIBuffer(), true);
    renderer->enableIBuffer(geometry->getIBuffer());
    auto drawRange = [&](uint32_t firstInstance, uint32_t count) {
        // Written before the renderer call, so that the callbacks of this draw read its own range.
        if (range != nullptr) {
            range->firstInstance = firstInstance;
            range->instanceCount = count;
        }
        unsigned counter = 0;
        renderer->drawInstancedKxGeometryImplementation(context, geometry, counter, pre, post, batchData,
                                                        count);
    };
    // Read once, so a callback that changes the instance number affects the next draw call of this
    // batch, not the loop below.
    const uint32_t total = mInstanceNumber;
    if (std::max(mMaxInstancesPerBatch, 1u) >= total) {
        drawRange(0, total);
    } else {
        // 300 instances with a maximum of 128 become draws of 128, 128 and 44, starting at 0, 128
        // and 256. Each count is at least 1, so the loop ends.
        uint32_t firstInstance = 0;
        uint32_t remaining = total;
        while (remaining > 0) {
            // Read again before every draw: a callback may change it. 0 counts as 1.
            const uint32_t count = std::min(remaining, std::max(mMaxInstancesPerBatch, 1u));
            drawRange(firstInstance, count);
            firstInstance += count;
            remaining -= count;
        }
    }
    renderer->disableVBuffer(geometry->getVBuffer());
    renderer->disableIBuffer();
    releaseBatchShader(manager);
}

kxBatchContexts::kxBatchContexts() = default;
kxBatchContexts::~kxBatchContexts() { clean(); }

void kxBatchContexts::clean() { kxRenderingSetBuilderInterface::cleanBatch(*this); }

kxRenderingSetBuilderInterface::kxRenderingSetBuilderInterface() = default;
kxRenderingSetBuilderInterface::~kxRenderingSetBuilderInterface() = default;

// The virtual destructor lets instanced contexts be deleted through the base pointer. The
// renderables and shaders they refer to are not owned and stay alive. count is reset with the list
// because it counts entries from its front.
void kxRenderingSetBuilderInterface::cleanBatch(kxBatchContexts& batches) {
    for (kxBatchRenderContext* context : batches.contexts) {
        delete context;  // null entries are skipped by delete
    }
    batches.contexts.clear();
    batches.count = 0;
}

}  // namespace kx
