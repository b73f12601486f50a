// The geometry manager's frame update (cut planes and the instances' classes against them, the
// fragmented dynamic low-definition upload, the scene's change flag), the hardware-instancing probe,
// per-instance buffers and vertex array objects, draw-only-once marks and the bit-64 resync.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/gl/kxGLConfiguration.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "streaming/geometry/zqCutPlaneCollection.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace zq {

// ---- hardware instancing

bool zqGeometryManager::IsHardwareInstancingSupported(const kx::kxGLConfiguration& configuration) {
    if (!configuration.isSupportedExtension("GL_ARB_vertex_array_object")) return false;
    // Either the ARB or the EXT form of an extension is enough, but instanced drawing and
    // per-instance attributes are both needed.
    if (!configuration.isSupportedExtension("GL_ARB_draw_instanced") &&
        !configuration.isSupportedExtension("GL_EXT_draw_instanced")) {
        return false;
    }
    if (!configuration.isSupportedExtension("GL_ARB_instanced_arrays") &&
        !configuration.isSupportedExtension("GL_EXT_instanced_arrays")) {
        return false;
    }
    if (configuration.mMajorVersion < 3) return false;
    // An advertised extension does not prove that its functions were loaded, so the pointers that
    // GLEW fills in are tested too. GLEW must therefore be initialised before this runs.
    const struct {
        bool present;
        const char* name;
    } entryPoints[] = {{glBindVertexArray != nullptr, " glBindVertexArray"},
                       {glDrawElementsInstanced != nullptr, " glDrawElementsInstanced"},
                       {glGenVertexArrays != nullptr, " glGenVertexArrays"},
                       {glVertexAttribDivisor != nullptr, " glVertexAttribDivisor"}};
    std::string missing;
    for (const auto& entry : entryPoints) {
        if (!entry.present) missing += entry.name;
    }
    if (!missing.empty()) {
        KX_LOG_DEBUG(nullptr) << "Missing function pointers (" << missing << " ) for hardware instancing";
        return false;
    }
    return true;
}

void zqGeometryManager::probeHardwareInstancing() {
    const auto* renderer =
        dynamic_cast<const kx::kxGLRenderer*>(kx::kxRendererInterface::GetHardwareRenderer());
    // A hardware renderer of another type, or none, makes the cast give null and counts as
    // unsupported.
    mHardwareInstancingSupported =
        renderer != nullptr && IsHardwareInstancingSupported(*renderer->getGLConfiguration());
    KX_LOG_INFO(nullptr) << "Geometry hardware instancing is "
                         << (mHardwareInstancingSupported ? "supported" : "not supported");
    // Probing also overwrites the enabled state, so a choice made earlier through
    // setHardwareInstancingEnabled does not survive it.
    mHardwareInstancingEnabled = mHardwareInstancingSupported;
}

void zqGeometryManager::setHardwareInstancingEnabled(bool enabled) {
    // Enabling without support is reduced to false, so the enabled state set here never exceeds
    // what the probe found. A request that changes nothing returns without logging.
    const bool value = enabled && mHardwareInstancingSupported;
    if (value == mHardwareInstancingEnabled) return;
    mHardwareInstancingEnabled = value;
    KX_LOG_INFO(nullptr) << "Geometry hardware instancing is " << (value ? "enable" : "disable");
}

// ---- instance sets

void zqGeometryManager::InstanceSet::bindInstancedVertexArray(
    const kx::kxPointer<kx::kxVertexBuffer>& vertexBuffer,
    const kx::kxPointer<kx::kxIndexBuffer>& indexBuffer, kx::kxShader* shader, kx::kxGLRenderer* renderer,
    bool featureVariant) {
    const int variant = featureVariant ? FEATURES : TRIANGLES;
    const uint32_t count = instances.getCount();
    // The array object is built once per variant. A nonzero name ends the call at once, so new
    // buffers or instances take effect only after releaseGPUObjects has reset it.
    if (vertexArrays[variant] != 0 || count == 0 || renderer == nullptr) return;
    if (!instanceBuffers[variant]) {
        // Each instance becomes one vertex: texture units 1 to 4 carry three floats each from its
        // matrix, and the fog channel carries its id. A shader reading these attributes depends on
        // this layout.
        kx::kxAttributes layout;
        for (int unit = 1; unit <= 4; ++unit) layout.SetTCoordChannels(unit, 3);
        layout.SetFogChannels(1);
        kx::kxPointer<kx::kxVertexBuffer> buffer(new kx::kxVertexBuffer(layout, int(count)));
        unsigned char* data = buffer->GetData();
        const int stride = layout.GetVertexSize();
        for (uint32_t i = 0; i < count; ++i) {
            const float* m = static_cast<const float*>(instances.getMatrices()[i]);
            unsigned char* vertex = data + size_t(i) * size_t(stride);
            for (int unit = 1; unit <= 4; ++unit) {
                // Unit 1 takes matrix floats 0 to 2, unit 2 takes 4 to 6, unit 3 takes 8 to 10 and
                // unit 4 takes 12 to 14. Floats 3, 7, 11 and 15 are dropped.
                std::copy(m + 4 * (unit - 1), m + 4 * (unit - 1) + 3,
                          reinterpret_cast<float*>(vertex + layout.GetTCoordOffset(unit)));
            }
            *reinterpret_cast<float*>(vertex + layout.GetFogOffset()) = float(instances.getIds()[i]);
        }
        if (!UploadNow(buffer.get()) || !buffer->hasGPUData()) {
            // Without its GL buffer the attributes would point at client memory: no instanced draw.
            KX_LOG_CRITICAL(nullptr) << "zqGeometryManager. Fail to upload the per-instance buffer of "
                                     << count << " instances";
            return;
        }
        instanceBuffers[variant] = buffer;
    }
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    vertexArrays[variant] = name;
    // Binding comes first because the attribute setup and the index buffer binding below are
    // recorded in whichever array object is bound.
    glBindVertexArray(name);
    if (vertexBuffer) {
        renderer->bindVertexBuffer(vertexBuffer->getBindable()->getCurrentIdentifier());
        renderer->enableVBufferStatesOnly(vertexBuffer->GetAttributes(), shader, 0);
    }
    kx::kxVertexBuffer* perInstance = instanceBuffers[variant].get();
    renderer->bindVertexBuffer(perInstance->getBindable()->getCurrentIdentifier());
    renderer->enableVBufferStatesOnly(perInstance->GetAttributes(), shader, 1);
    renderer->enableIBuffer(indexBuffer.get());
    // Unbinding keeps later attribute and index buffer calls from altering the array object just
    // recorded.
    glBindVertexArray(0);
}

// Needs the GL context current, since it deletes names directly. Resetting the name to 0 and
// dropping the buffer lets bindInstancedVertexArray build that variant again.
void zqGeometryManager::InstanceSet::releaseGPUObjects() {
    for (int variant = 0; variant < 2; ++variant) {
        if (vertexArrays[variant] != 0) {
            const GLuint name = vertexArrays[variant];
            glDeleteVertexArrays(1, &name);
            vertexArrays[variant] = 0;
        }
        instanceBuffers[variant].reset();
    }
}

// Gives one class per instance, in instance order: 1 when the bounding sphere touches or crosses
// at least one plane, 2 when it meets none. With no planes, the result is 2 throughout.
void zqGeometryManager::InstanceSet::classifyAgainstCutPlanes(const std::vector<PlaneEquation>& planes) {
    cutPlaneClasses.clear();
    const uint32_t count = instances.getCount();
    cutPlaneClasses.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Wm4::Sphere3<float>& sphere = instances.getSpheres()[i];
        uint8_t value = 2;
        for (const PlaneEquation& p : planes) {
            // This is a true distance only for a plane with a unit normal. For plane (1, 0, 0, -5)
            // and radius 3, a centre at x = 7 gives 2 and class 1, while x = 9 gives 4 and class
            // 2. The sign, and so the side, is ignored.
            const float distance =
                p[0] * sphere.Center[0] + p[1] * sphere.Center[1] + p[2] * sphere.Center[2] + p[3];
            if (std::fabs(distance) <= sphere.Radius) {
                value = 1;
                break;
            }
        }
        cutPlaneClasses.push_back(value);
    }
}

// ---- marks and resync

void zqGeometryManager::setDrawSourceModelOnlyOnce(bool on) {
    mDrawSourceModelOnlyOnce = on;
    // The marks are cleared even when the setting keeps its value, so a repeated call starts a new
    // round of drawing.
    resetDrawSourceModelOnlyOnceFlags();
}

void zqGeometryManager::resetDrawSourceModelOnlyOnceFlags() {
    for (SourceModelGeometry& record : mSourceModels) {
        for (InstanceSet* set : {record.directInstances.get(), record.mirroredInstances.get()}) {
            if (set == nullptr) continue;
            set->drawnOnce = 0;
            set->featuresDrawnOnce = 0;
        }
    }
}

void zqGeometryManager::setIncrementalHDRenderingAndResyncHideLowDefState(bool incremental) {
    mIncrementalHDRendering = incremental;
    // The whole table is cleared before the drawable records are marked again; the reverse order
    // would wipe the new marks. Records outside mDrawable stay cleared.
    mTable.resetStateForAll(zqVisualStateTable::ST_HIDELOWDEF);
    for (const SourceModelGeometry* record : mDrawable) setHideLowDef(*record, true);
    mGeometryUpdateFlags |= GF_InstancesChanged | GF_GeometryAdded | GF_GeometryRemoved;
}

// ---- frame update

void zqGeometryManager::updateCutPlanes(kx::kxScene& root) {
    // Walking the scene for planes is limited to frames where the scene reports a change or the
    // manager was marked dirty; otherwise the collected list is reused.
    if ((root.getUpdateFlags() & kCutPlanesChangedFlag) != 0 || mCutPlanesDirty) {
        mCutPlanes.clear();
        CutPlaneCollection collection(mCutPlanes, false, true);
        collectCutPlanes(&root, collection, nullptr);
        mCutPlaneReferences.assign(mCutPlanes.begin(), mCutPlanes.end());
    }
    // The equations are read again on each call, so a plane that was moved, enabled or disabled is
    // noticed even when the list itself was not rebuilt.
    mEnabledEquations.clear();
    mHasEnabledCutPlane = false;
    mHasGroupedCutPlane = false;
    for (const kx::kxCutPlane* plane : mCutPlanes) {
        if (!plane->isCutPlaneEnabled()) continue;
        const float* e = plane->getPlaneEquation();
        mEnabledEquations.push_back({e[0], e[1], e[2], e[3]});
        mHasEnabledCutPlane = true;
        if (plane->getCutPlaneGroupId() != 0) mHasGroupedCutPlane = true;
    }
    // Compared with float ==: a NaN component always counts as a change.
    if (mEnabledEquations != mEquationsInForce || mCutPlanesDirty) {
        mEquationsInForce = mEnabledEquations;
        // Records are only marked here, including those not drawable now. The loop below
        // classifies a marked record once it is in mDrawable, and until then the mark stays. Entry
        // 0 is skipped.
        for (size_t id = 1; id < mSourceModels.size(); ++id) mSourceModels[id].cutPlaneClassesOutdated = 1;
        mChanged = true;
    }
    for (SourceModelGeometry* record : mDrawable) {
        if (!record->cutPlaneClassesOutdated) continue;
        for (InstanceSet* set : {record->directInstances.get(), record->mirroredInstances.get()}) {
            if (set != nullptr) set->classifyAgainstCutPlanes(mEquationsInForce);
        }
        record->cutPlaneClassesOutdated = 0;
    }
    // Cleared last because both the collection and the comparison above depend on it.
    mCutPlanesDirty = false;
}

void zqGeometryManager::uploadDynamicLowDef() {
    // The two slots share one budget per call, and the occluder goes first. The non-occluder gets
    // only what is left, and the test also keeps the unsigned subtraction from wrapping.
    const uint64_t used = mDynamicUploaders[0].uploadFragment(kDynamicUploadBudget);
    if (used < kDynamicUploadBudget) {
        mDynamicUploaders[1].uploadFragment(kDynamicUploadBudget - used);
    }
    for (int slot = 0; slot < 2; ++slot) {
        kx::kxGeometry* done = mDynamicUploaders[slot].getDrawableGeometry();
        if (done == nullptr) continue;
        // The finished geometry is stored before the uploader is detached, so it is referenced
        // from here before the uploader lets go of it.
        mDynamicLowDef[slot] = done;
        mDynamicUploaders[slot].detach();
        // Only the occluder raises mChanged here; updateController detects a finished non-occluder
        // by itself.
        if (slot == 0) mChanged = true;
    }
}

void zqGeometryManager::updateController(void* renderingContext) {
    // The static cast checks nothing, so the caller must pass a pointer that was converted from
    // kxGenericRenderingContext. The dynamic cast after it then filters out contexts of other
    // kinds.
    auto* generic = static_cast<kx::kxGenericRenderingContext*>(renderingContext);
    auto* context = dynamic_cast<kx::kxOpenGLPassRenderingContext*>(generic);
    if (context == nullptr || context->scene == nullptr) return;
    kx::kxScene& root = *context->scene;
    updateCutPlanes(root);
    // True when the second uploader holds a geometry before the upload step, finished or not. If
    // it holds none afterwards, uploadDynamicLowDef has completed and detached it, which counts as
    // a replacement.
    const bool nonOccluderDone = mDynamicUploaders[1].getGeometry() != nullptr;
    uploadDynamicLowDef();
    const bool nonOccluderReplaced = nonOccluderDone && mDynamicUploaders[1].getGeometry() == nullptr;
    if (!mChanged && !nonOccluderReplaced) return;
    root.raiseUpdateFlags(1u);
    // Reset only after the scene has been flagged. A call that left early for want of a context or
    // scene keeps the change pending for a later one.
    mChanged = false;
}

}  // namespace zq
