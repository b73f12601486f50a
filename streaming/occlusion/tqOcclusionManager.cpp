/*
 * Decides each frame which visibility set is the current one and which set goes to the
 * occlusion-query validator for confirmation. beginTests makes that choice from the validator's
 * finished result, the hierarchical-Z stage or the base set, and compares the camera with the one
 * that testVisibility and endTests recorded in the previous frame. A change of the visibler list
 * runs through a callback into recomputeVisiblers, which rebuilds the boxes that the
 * hierarchical-Z stage and the validator share. updateController asks for more frames while
 * validation is still running.
 */
#include "streaming/occlusion/tqOcclusionManager.h"

#include <cmath>
#include <limits>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/occlusion/tqOcclusionHZBManager.h"
#include "streaming/occlusion/tqOcclusionQueryValidator.h"

namespace tq {

namespace {

bool SameCamera(const kx::kxCamera& a, const kx::kxCamera& b) {
    return a.isCameraFrameStrictlyEqual(b) && a.isCameraFrustumStrictlyEqual(b);
}

// An inverted box is refused as well, so no half extent computed from an accepted box is negative;
// a flat box with min equal to max passes.
bool FiniteBox(const kxBBox& box) {
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(box.min[a]) || !std::isfinite(box.max[a]) || box.min[a] > box.max[a]) return false;
    }
    return true;
}

void CollectLights(kx::kxSpatial* spatial, kx::kxVisibleLights& lights) {
    if (spatial == nullptr) return;
    if (kx::kxLightNode* light = kx::DynamicCast<kx::kxLightNode>(spatial)) {
        if (light->getLight() != nullptr) lights.push_back({light->getLight(), true});
    }
    // Not an else branch: an object that is both a light and a node still has its children
    // searched. Empty child slots end at the null check above.
    if (kx::kxNode* node = kx::DynamicCast<kx::kxNode>(spatial)) {
        for (int i = 0; i < node->GetQuantity(); ++i) CollectLights(node->GetChild(i), lights);
    }
}

}  // namespace

struct OcclusionManager::Private {
    kx::kxEngineInterface* engine = nullptr;
    zq::zqGeometryManager* geometry = nullptr;
    zq::VisiblerManager* visiblers = nullptr;
    // -1 means that no callback is attached.
    int callbackId = -1;
    std::unique_ptr<OcclusionHZBManager> hzb;
    std::unique_ptr<OcclusionQueryValidator> validator;
    std::string name;
    // Owns the boxes; testData holds raw pointers to them, so its list has to be refilled whenever
    // this vector loses elements.
    std::vector<std::unique_ptr<kx::kxHBZ_AABB>> boxes;
    kx::kxTestData testData;
    bool updateRequested = false;
    // Stamp of the set that has to be confirmed again after a geometry change; 0 means no such
    // request.
    kx::Stamp revalidationStamp = kx::Stamp(0);
    zqLoader::VisibilityTestFlags validationTests = zqLoader::VisibilityTestFlags::FromBooleans(true, true);
    FrameConsistencyRecord frame;
    bool cameraOfLastFrame = false;  // the frame record's camera was recorded during the previous frame
};

OcclusionManager::OcclusionManager(bool withHierarchicalZ, const std::string& name) : d(new Private) {
    d->name = name;
    if (withHierarchicalZ) d->hzb.reset(new OcclusionHZBManager(d->testData, &mLights));
}

OcclusionManager::~OcclusionManager() {
    // Detached first, so that no list change can reach an object that is being torn down. The
    // stages then go before the test data they were built on, and the test data's pointers before
    // the boxes they point to.
    if (d->visiblers != nullptr && d->callbackId >= 0) d->visiblers->unregisterCallback(d->callbackId);
    d->hzb.reset();
    d->validator.reset();
    d->testData.editStaticBoxes(true).clear();
    d->boxes.clear();
    mBase.clear();
}

void OcclusionManager::OnVisiblersChanged(void* user) {
    static_cast<OcclusionManager*>(user)->recomputeVisiblers();
}

void OcclusionManager::setApplication(kx::kxEngineInterface* engine, zq::zqGeometryManager* geometry,
                                      zq::VisiblerManager* visiblers) {
    // The old visibler manager must drop its callback before the pointer to it is overwritten, or
    // it would go on calling this object.
    if (d->visiblers != nullptr && d->callbackId >= 0) d->visiblers->unregisterCallback(d->callbackId);
    d->callbackId = -1;
    d->engine = engine;
    d->geometry = geometry;
    d->visiblers = visiblers;
    if (visiblers != nullptr)
        d->callbackId = visiblers->attachCallbackOnVisiblerChange(&OnVisiblersChanged, this);
}

void OcclusionManager::setOcclusionQueriesEnabled(bool enabled) {
    if (enabled == mQueriesEnabled) return;
    // Switching off keeps the validator itself, so switching on again reuses it; just its waiting
    // jobs are dropped.
    if (!enabled && d->validator) d->validator->clearPendingJobs();
    if (enabled && !d->validator) d->validator.reset(new OcclusionQueryValidator(d->testData, d->name));
    mQueriesEnabled = enabled;
    triggerVisibilityUpdate(false);
}

void OcclusionManager::enableValidationTests(zqLoader::VisibilityTestFlags tests) {
    if (tests == d->validationTests) return;
    // Waiting jobs were pushed with the previous choice of tests, so their results would not
    // answer the new one.
    if (d->validator) d->validator->clearPendingJobs();
    d->validationTests = tests;
}

void OcclusionManager::enableOQActiveWaitMode(bool enable) {
    // The validator is created when queries are first enabled; before that the call has no effect.
    if (d->validator) d->validator->enableActiveWaitMode(enable);
}

bool OcclusionManager::isOQActiveWaitModeEnable() const {
    return d->validator && d->validator->isActiveWaitModeEnable();
}

void OcclusionManager::triggerVisibilityUpdate(bool onlyWhenIdle) {
    // The request is dropped, not postponed, while the validator is working.
    if (onlyWhenIdle && mQueriesEnabled && d->validator && d->validator->isBusy()) return;
    // The two flags are used up separately: this one when beginTests takes over a validated set,
    // the other when the hierarchical-Z stage publishes its next read-back.
    d->updateRequested = true;
    if (d->hzb) d->hzb->triggerVisibilityUpdate();
}

void OcclusionManager::clearVisibility() {
    // The base set and the hierarchical-Z stage's own set are left alone, so a later beginTests
    // can fill the current set again.
    mCurrent.clear();
    mChanged = true;
}

void OcclusionManager::recomputeVisiblers() {
    if (d->visiblers == nullptr) return;
    const std::shared_ptr<const std::vector<kxBBox>> list = d->visiblers->getCurrentVisiblers();
    // An empty list leaves the boxes of the previous one in place.
    if (!list || list->empty()) {
        KX_LOG_CRITICAL("occlusion") << "Failed to load visiblers BB, visibility pass will not work";
        return;
    }
    const std::shared_ptr<const zqVisibler::zqVisiblerIdTranslator> translator =
        d->visiblers->getCurrentVisiblerIdTranslator();
    d->boxes.resize(list->size());
    size_t skipped = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        if (!d->boxes[i]) d->boxes[i].reset(new kx::kxHBZ_AABB());
        kx::kxHBZ_AABB& box = *d->boxes[i];
        const kxBBox& source = (*list)[i];
        uint32_t ids = 0;
        const bool known = translator && translator->getGeomIds(uint32_t(i), ids) != nullptr && ids > 0;
        // A refused visibler still takes up its slot, because the position in this vector is the
        // visibler index that the decoded results report.
        if (!known || !FiniteBox(source)) {
            // Far outside any view with no extent: no test ever lists it.
            for (int a = 0; a < 3; ++a) box.center[a] = 1.7014117e38f, box.halfExtent[a] = 0.0f;
            ++skipped;
            continue;
        }
        const Wm4::Vector3<float> centre = source.getCenter();
        for (int a = 0; a < 3; ++a) {
            // For example min 2 and max 6 on one axis give centre 4 and half extent 2.
            box.center[a] = centre[a];
            box.halfExtent[a] = (source.max[a] - source.min[a]) * 0.5f;
        }
    }
    if (skipped > 0) {
        KX_LOG_WARNING("occlusion")
            << skipped << " visiblers of " << list->size()
            << " skipped: no geometry ids in the translator or a box that is not finite";
    }
    std::vector<kx::kxHBZ_AABB*>& statics = d->testData.editStaticBoxes(true);
    // Refilled from scratch: a shorter list has already freed boxes that the old pointers refer
    // to.
    statics.clear();
    for (const std::unique_ptr<kx::kxHBZ_AABB>& box : d->boxes) statics.push_back(box.get());
    // Comes last, since the new GPU objects are built from the list just filled.
    if (d->hzb) d->hzb->resetTestData(d->testData);
}

void OcclusionManager::updateController(void* renderingContext) {
    (void)renderingContext;
    // With queries off the geometry flags stay unconsumed and are seen once queries are on again.
    if (!mQueriesEnabled) return;
    bool redraw = d->validator && d->validator->isBusy();
    if (d->geometry != nullptr && d->geometry->getGeometryUpdateFlags() != 0) {
        // Remembers which set the geometry change affects; beginTests offers a set for validation
        // again when its stamp matches this one.
        d->revalidationStamp = mCurrent.stamp;
        d->geometry->setGeometryUpdateFlagsConsumed();
        redraw = true;
    }
    if (!redraw || d->engine == nullptr) return;
    if (kx::kxScene* scene = d->engine->getScene()) scene->raiseUpdateFlags(1);
    // Validation moves forward as frames are drawn, so a view at rest has to be redrawn until the
    // validator is idle.
    d->engine->requestRedraw();
}

void OcclusionManager::checkSceneGraphForNewKxObjects(kx::kxOpenGLPassRenderingContext* context) {
    if (context == nullptr || context->scene == nullptr) return;
    if ((context->scene->getUpdateFlags() & 0x442u) == 0) return;
    // Emptied and refilled in place, because the hierarchical-Z stage keeps a pointer to this
    // list. Without one of the tested update bits the previous lights stay.
    mLights.clear();
    CollectLights(context->scene, mLights);
}

void OcclusionManager::beginTests(kx::kxOpenGLPassRenderingContext* context,
                                  const kx::FBOColorDescriptor& target) {
    if (context == nullptr || context->camera == nullptr) return;
    const kx::kxCamera& camera = *context->camera;
    // Also true when the previous frame did not reach endTests or recorded no camera, as on the
    // first frame.
    const bool cameraChanged =
        !(d->cameraOfLastFrame && d->frame.cameraRecorded && SameCamera(d->frame.camera, camera));
    checkSceneGraphForNewKxObjects(context);
    // A validated set holds for one camera, so a move returns mode 3 to automatic; the forced mode
    // 0 is kept.
    if ((cameraChanged || !mQueriesEnabled) && mMode != 0) mMode = 1;

    if (mQueriesEnabled && d->validator && d->validator->hasPendingResult()) {
        std::unique_ptr<zqLoader::Visibility> result = d->validator->getResult();
        // The result must fit both the camera of the last frame and the present one. One that does
        // not has already been taken from the validator and is discarded here.
        if (result && d->frame.cameraRecorded && SameCamera(result->camera, d->frame.camera) &&
            !cameraChanged && mMode != 0) {
            mMode = 3;
            if (*result != mCurrent || d->updateRequested) {
                KX_LOG_TRACE("occlusion") << "Visiblers list update " << result->items.size()
                                          << " visibler out of " << mBase.items.size();
                mCurrent.stoleContent(*result);
                mSource = 3;
                mChanged = true;
                d->updateRequested = false;
            }
        }
    }

    enum Step { Validate, StartQueries, Done };
    Step step = Done;
    // Points at the stage's published set, which its beginTests below updates in place, so the
    // candidate is the newest set by the time it is used.
    const zqLoader::Visibility* candidate = d->hzb ? &d->hzb->getVisibilityInfos() : &mBase;
    const bool busy = d->validator && d->validator->isBusy();
    if (d->hzb) {
        d->hzb->beginTests(context);
        if (d->hzb->visibilityHasChanged()) {
            // In mode 3 the validated set stays current; the new hierarchical-Z set is still
            // offered as a candidate below.
            if (mMode == 1) {
                mCurrent = d->hzb->getVisibilityInfos();
                mSource = 1;
                mChanged = true;
            }
            d->hzb->setVisibilityInfosConsumed();
            step = mQueriesEnabled ? Validate : Done;
        } else if (!mQueriesEnabled) {
            step = Done;
        } else if (d->revalidationStamp == kx::Stamp(0) || busy) {
            step = StartQueries;
        } else {
            // If the candidate has been replaced since the geometry change, its stamp differs and
            // there is nothing to confirm again.
            step = d->revalidationStamp == candidate->stamp ? Validate : StartQueries;
        }
    } else {
        const kx::Stamp visiblerStamp =
            d->visiblers != nullptr ? d->visiblers->getCurrentStamp() : kx::Stamp(0);
        // A base set made for another visibler list has indexes that do not fit the present boxes,
        // so it is not taken over.
        if (mBase.visiblerStamp != visiblerStamp) {
            step = mQueriesEnabled ? StartQueries : Done;
        } else if (uint64_t(mCurrent.stamp) < uint64_t(mBase.stamp)) {
            if (mMode != 0) {  // a forced set is never replaced
                mCurrent = mBase;
                mSource = 2;
                mChanged = true;
            }
            step = Validate;
        } else if (!mQueriesEnabled) {
            step = Done;
        } else if (busy || mCurrent.stamp != d->revalidationStamp) {
            step = StartQueries;
        } else {
            step = Validate;
        }
    }

    if (step == Validate) {
        bool qualifies = !cameraChanged && !candidate->items.empty();
        for (zqLoader::VisibilityTestFlagValue test : {zqLoader::VTF_OPAQUE, zqLoader::VTF_GHOST}) {
            // Each kind to be validated must have been tested in the candidate: if both are asked
            // for and it carries just the opaque flag, no job is pushed.
            if ((d->validationTests & test) && !(candidate->testFlags & test)) qualifies = false;
        }
        if (qualifies && mQueriesEnabled && d->validator) {
            // The job receives a copy, so the candidate itself stays as published.
            zqLoader::Visibility copy(*candidate);
            d->validator->pushValidationJob(copy, true, d->validationTests);
            // Cleared when a job is really pushed; a candidate that does not qualify leaves the
            // request open for a later frame.
            d->revalidationStamp = kx::Stamp(0);
        }
        // Pushing a job does not replace the query step: with queries on, both happen in the same
        // frame.
        step = mQueriesEnabled ? StartQueries : Done;
    }
    if (step == StartQueries && d->validator) d->validator->beginTests(context, mMaxQueries, target);
    // Has to follow the comparisons above, which still need the previous frame's camera. endTests
    // sets the flag again.
    d->frame.reset();
    d->cameraOfLastFrame = false;
}

void OcclusionManager::testVisibility(zqLoader::VisibilityTestFlagValue kind, int visibleValue, int cutValue,
                                      const kx::TextureReference& depth,
                                      kx::kxOpenGLPassRenderingContext* context) {
    if (context == nullptr) return;
    if (context->camera != nullptr) d->frame.checkCamera(*context->camera);
    if (d->hzb) d->hzb->testVisibility(visibleValue, cutValue, depth, context, kind);
    if (mQueriesEnabled && d->validator) d->validator->testVisibility(context, kind);
}

void OcclusionManager::endTests(kx::kxOpenGLPassRenderingContext* context) {
    if (context == nullptr) return;
    if (context->camera != nullptr) d->frame.checkCamera(*context->camera);
    d->frame.snapStamp(context->getEngine());
    d->cameraOfLastFrame = d->frame.cameraRecorded;
    if (d->hzb) d->hzb->endTests(context);
    if (mQueriesEnabled && d->validator) d->validator->endTests(context);
}

// Includes the boxes of skipped visiblers.
size_t OcclusionManager::getVisiblersCount() const { return d->testData.getStaticBoxes().size(); }

size_t OcclusionManager::getHZBGpuCullingVisibleVisiblersCount() const {
    return d->hzb ? d->hzb->getGpuCullingVisibleVisiblersCount() : 0;
}

size_t OcclusionManager::getHZBCpuCullingVisibleVisiblersCount() const {
    if (d->hzb) return d->hzb->getCpuCullingVisibleVisiblersCount();
    const size_t boxes = d->testData.getStaticBoxes().size();
    // The comparison keeps the unsigned subtraction from wrapping when the base set lists more
    // items than there are boxes.
    return boxes > mBase.items.size() ? boxes - mBase.items.size() : 0;
}

void OcclusionManager::getOcclusionQueryStats(bool lastFrame, size_t& executed, size_t& invalidatedOpaque,
                                              size_t& invalidatedGhost) const {
    // Zeroed first, so callers read zeros when no validator exists.
    executed = invalidatedOpaque = invalidatedGhost = 0;
    if (!d->validator) return;
    const OcclusionQueryValidator& v = *d->validator;
    executed =
        lastFrame ? v.getFrameExecutedOcclusionQueriesCount() : v.getJobExecutedOcclusionQueriesCount();
    invalidatedOpaque =
        lastFrame ? v.getFrameInvalidatedOpaqueObjectCount() : v.getJobInvalidatedOpaqueObjectCount();
    invalidatedGhost =
        lastFrame ? v.getFrameInvalidatedGhostObjectCount() : v.getJobInvalidatedGhostObjectCount();
}

void OcclusionManager::DEBUG_forceVisibility(const std::vector<int>& indexes) {
    // An empty list ends the forced mode and asks for a fresh set; otherwise mode 0 pins the given
    // indexes, which beginTests then leaves in place.
    if (indexes.empty()) {
        mMode = 1;
        triggerVisibilityUpdate(false);
        mCurrent.items.clear();
        mSource = 0;
        return;
    }
    mMode = 0;
    mSource = 0;
    mCurrent.items.clear();
    for (int index : indexes) mCurrent.items.push_back({uint32_t(index), 0});
}

bool OcclusionManager::DEBUG_getVisiblerAABB(int index, Wm4::Box3<float>& box) const {
    if (index < 0 || size_t(index) >= d->boxes.size()) return false;
    const kx::kxHBZ_AABB& b = *d->boxes[size_t(index)];
    // The boxes are axis-aligned, hence the unit axes. A skipped visibler also answers true, with
    // its far-away box of zero extent.
    box = Wm4::Box3<float>(Wm4::Vector3<float>(b.center[0], b.center[1], b.center[2]),
                           Wm4::Vector3<float>(1, 0, 0), Wm4::Vector3<float>(0, 1, 0),
                           Wm4::Vector3<float>(0, 0, 1), b.halfExtent[0], b.halfExtent[1], b.halfExtent[2]);
    return true;
}

}  // namespace tq
