/*
 * Tests a tile's candidate visiblers against a depth buffer with occlusion queries and keeps those
 * that passed for a consumer to read. The kernel sets the candidates; OcclusionPass::run() then
 * starts a test, waits for the GPU and collects the answer within one call, so each start is
 * paired with a collect on the same context. The manager's state moves from the requested set,
 * through the validator's job, to the produced set, with a changed flag the consumer clears. The
 * candidates' boxes come from the visibler manager and are rebuilt when its callback fires,
 * independently of the tests.
 */
#include "jobrenderer/kernel/ScreenshotOcclusion.h"

#include <GL/glew.h>

#include <limits>

#include "jobrenderer/kernel/ScreenshotKernelServices.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/occlusion/tqOcclusionQueryValidator.h"

namespace tq {
namespace solvers {

// Two references tie the members together: the validator is built on testData, and testData's
// static boxes are raw pointers into boxes. Neither may be moved or resized while the validator
// can still read it.
struct OcclusionManager::Private {
    kx::kxEngineInterface* engine = nullptr;
    zq::zqGeometryManager* geometry = nullptr;
    zq::VisiblerManager* visiblers = nullptr;
    int callbackHandle = -1;
    zqLoader::Visibility requested;
    std::unique_ptr<tq::OcclusionQueryValidator> validator;
    std::string name;
    std::vector<kx::kxHBZ_AABB> boxes;
    kx::kxTestData testData;
    zqLoader::Visibility produced;
    // Mutable because the consumer acknowledges a result through the const
    // setVisibilityInfosConsumed(). It starts true, so a consumer's first look takes the still
    // empty set.
    mutable bool changed = true;
    // Makes the next collected result count as new even if it equals the produced one; it stays
    // set until a result is actually published.
    bool forcedUpdate = false;
    zqLoader::VisibilityTestFlags testFlags = zqLoader::VisibilityTestFlags::FromBooleans(true, true);
    kx::kxCamera testCamera;
    bool cameraCaptured = false;
    kx::Stamp resultStamp = kx::Stamp(0);
    bool stampTaken = false;

    // The first call after a reset stores the camera, later ones compare with it. When
    // startOcclusionTest() had no camera to store, the one seen at collection becomes the
    // reference and nothing is compared.
    void checkCameraConsistency(const kx::kxCamera& camera) {
        if (!cameraCaptured) {
            kx::kxRttiInterface* target = &testCamera;
            camera.Clone(target);
            cameraCaptured = true;
            return;
        }
        // Frame and frustum must match exactly, without tolerance: the queries are drawn with this
        // camera against depth that is already rendered, so a moved camera would test the boxes at
        // the wrong place.
        if (!testCamera.isCameraFrameStrictlyEqual(camera) ||
            !testCamera.isCameraFrustumStrictlyEqual(camera)) {
            KX_LOG_CRITICAL(nullptr)
                << "Screenshot error: camera is not consistent during the full screenshot pass";
        }
    }
    void snapStamp(kx::kxEngineInterface& onEngine) {
        if (stampTaken) {
            KX_LOG_CRITICAL(nullptr)
                << "Screenshot error: stamp snapped twice, this behaviour is bad news for data consistency.";
        }
        resultStamp = onEngine.generateStamp();
        stampTaken = true;
    }
    // Needs the engine and visibler manager that were current at registration, so it must run
    // before those fields are replaced. Resetting the handle to -1 and the engine to null makes a
    // second call harmless.
    void detach(OcclusionManager* self) {
        if (callbackHandle >= 0 && visiblers != nullptr) visiblers->unregisterCallback(callbackHandle);
        callbackHandle = -1;
        if (engine != nullptr) engine->removeController(self);
        engine = nullptr;
    }
};

OcclusionManager::OcclusionManager(const std::string& name) : d(new Private()) {
    d->name = name;
    d->validator.reset(new tq::OcclusionQueryValidator(d->testData, name));
    d->validator->enableActiveWaitMode(true);
}

// Detaching comes first, so neither the visibler callback nor the engine can reach the manager
// while its members are being torn down.
OcclusionManager::~OcclusionManager() {
    d->detach(this);
    // The validator reads the test data, whose boxes point into the box list.
    d->validator.reset();
    d->testData.editStaticBoxes(true).clear();
    d->requested.clear();
}

void OcclusionManager::attachToEngine(kx::kxEngineInterface* engine, zq::zqGeometryManager* geometry,
                                      zq::VisiblerManager* visiblers) {
    d->detach(this);
    d->engine = engine;
    d->geometry = geometry;
    d->visiblers = visiblers;
    if (engine != nullptr) engine->installController(this);
    if (visiblers != nullptr)
        d->callbackHandle =
            visiblers->attachCallbackOnVisiblerChange(&OcclusionManager::onVisiblersChanged, this);
}

// The produced set stays as it was until the next collection. The forced update matters when two
// tiles give equal results: if both see nothing, the comparison alone would never announce the
// second tile's answer.
void OcclusionManager::setRequestedVisibility(const zqLoader::Visibility& visibility) {
    d->requested = visibility;
    d->validator->clearPendingJobs();
    d->forcedUpdate = true;
}

bool OcclusionManager::isRequestedVisibilityEmpty() const { return d->requested.items.empty(); }
bool OcclusionManager::isNothingLeftToValidate() const { return !d->validator->isBusy(); }
const zqLoader::Visibility& OcclusionManager::getRequestedVisibility() const { return d->requested; }
size_t OcclusionManager::getVisibleCount() const { return d->produced.items.size(); }

// Unlike a new request, this does not force an update: a result under the new flags that equals
// the produced set is not announced again.
void OcclusionManager::setTestFlags(zqLoader::VisibilityTestFlags flags) {
    if (flags == d->testFlags) return;
    d->validator->clearPendingJobs();
    d->testFlags = flags;
}

zqLoader::VisibilityTestFlags OcclusionManager::getTestFlags() const { return d->testFlags; }

void OcclusionManager::startOcclusionTest(zqLoader::VisibilityTestFlagValue kind,
                                          kx::kxOpenGLPassRenderingContext* context,
                                          const kx::FBOColorDescriptor& depth) {
    if (context == nullptr) return;
    // The job gets its own copy, so the requested set remains for the tile's next test and for the
    // count logged at collection.
    zqLoader::Visibility copy = d->requested;
    d->validator->pushValidationJob(copy, true, d->testFlags);
    // Budget 0 is the validator's "no limit".
    d->validator->beginTests(context, 0, depth);
    // Camera and stamp are tracked per test; without this reset the collection would compare with
    // the previous test's camera and report a second stamp.
    d->cameraCaptured = false;
    d->stampTaken = false;
    if (context->camera != nullptr) {
        kx::kxRttiInterface* target = &d->testCamera;
        context->camera->Clone(target);
        d->cameraCaptured = true;
    }
    d->validator->testVisibility(context, kind);
}

// Must follow startOcclusionTest(). If the validator has no result yet, the produced set, the
// changed flag and a pending forced update are all left for a later collection.
void OcclusionManager::collectOcclusionResults(kx::kxOpenGLPassRenderingContext* context) {
    if (context == nullptr) return;
    if (context->camera != nullptr) d->checkCameraConsistency(*context->camera);
    d->snapStamp(context->getEngine());
    d->validator->endTests(context);
    std::unique_ptr<zqLoader::Visibility> result = d->validator->getResult();
    if (!result) return;
    // With 40 candidates and the same 12 visible as before, nothing is published unless an update
    // is forced; with 13 visible the set is replaced and flagged. The log line reads the result
    // before its content is taken over.
    if (*result != d->produced || d->forcedUpdate) {
        KX_LOG_TRACE("occlusion") << "Visiblers list update " << result->items.size() << " visibler out of "
                                  << d->requested.items.size();
        d->produced.stoleContent(*result);
        d->changed = true;
        d->forcedUpdate = false;
    }
}

// With onlyWhenIdle set, a call made while jobs are pending does nothing and is not remembered.
void OcclusionManager::requestUpdate(bool onlyWhenIdle) {
    if (!onlyWhenIdle || !d->validator->isBusy()) d->forcedUpdate = true;
}

// The outputs are zeroed first, so the caller gets defined counts even without a validator.
// lastFrame selects the frame's counters, otherwise the job's.
void OcclusionManager::getValidationStatistics(bool lastFrame, uint64_t& executed,
                                               uint64_t& invalidatedOpaque,
                                               uint64_t& invalidatedGhost) const {
    executed = invalidatedOpaque = invalidatedGhost = 0;
    if (!d->validator) return;
    const tq::OcclusionQueryValidator& v = *d->validator;
    executed =
        lastFrame ? v.getFrameExecutedOcclusionQueriesCount() : v.getJobExecutedOcclusionQueriesCount();
    invalidatedOpaque =
        lastFrame ? v.getFrameInvalidatedOpaqueObjectCount() : v.getJobInvalidatedOpaqueObjectCount();
    invalidatedGhost =
        lastFrame ? v.getFrameInvalidatedGhostObjectCount() : v.getJobInvalidatedGhostObjectCount();
}

size_t OcclusionManager::getStaticBoxCount() const { return d->testData.getStaticBoxes().size(); }

// Raises the changed flag so that the consumer also drops its old set. The requested candidates
// and pending jobs are untouched.
void OcclusionManager::clearVisibility() {
    d->produced.clear();
    d->changed = true;
}

// The callback carries an untyped pointer; it must be the OcclusionManager that attachToEngine()
// registered, as the cast is unchecked.
void OcclusionManager::onVisiblersChanged(void* manager) {
    static_cast<OcclusionManager*>(manager)->reloadVisiblerBoxes();
}

// A missing or empty list returns before anything is edited, so the earlier boxes stay in use. Box
// i always describes visibler i of the list.
void OcclusionManager::reloadVisiblerBoxes() {
    if (d->visiblers == nullptr) return;
    const std::shared_ptr<const std::vector<kxBBox>> list = d->visiblers->getCurrentVisiblers();
    if (!list || list->empty()) {
        KX_LOG_CRITICAL(nullptr) << "Failed to load visiblers BB, visibility pass will not work";
        return;
    }
    // The validator must not see pointers into the old boxes while they move.
    std::vector<kx::kxHBZ_AABB*>& statics = d->testData.editStaticBoxes(true);
    statics.clear();
    d->boxes.resize(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const kxBBox& box = (*list)[i];
        const Wm4::Vector3<float> centre = box.getCenter();
        for (int a = 0; a < 3; ++a) {
            d->boxes[i].center[a] = centre[a];
            // A box from 2 to 10 on one axis gets the half extent (10 - 2) * 0.5 = 4.
            d->boxes[i].halfExtent[a] = (box.max[a] - box.min[a]) * 0.5f;
        }
    }
    // Pointers are taken only now that the vector has its final size, since resize() may
    // reallocate and would leave earlier ones dangling.
    for (kx::kxHBZ_AABB& box : d->boxes) statics.push_back(&box);
}

bool OcclusionManager::visibilityHasChanged() const { return d->changed; }
const zqLoader::Visibility& OcclusionManager::getVisibilityInfos() const { return d->produced; }
void OcclusionManager::setVisibilityInfosConsumed() const { d->changed = false; }

// Geometry flags are consumed as they are seen, so one geometry change marks the scene once,
// whereas pending jobs mark it on every call until the validator is idle.
void OcclusionManager::updateController(void* renderingContext) {
    (void)renderingContext;
    bool mark = false;
    if (d->geometry != nullptr && d->geometry->getGeometryUpdateFlags() != 0) {
        d->geometry->setGeometryUpdateFlagsConsumed();
        mark = true;
    } else if (d->validator->isBusy()) {
        mark = true;
    }
    if (!mark || d->engine == nullptr) return;
    if (kx::kxScene* scene = d->engine->getScene()) scene->raiseUpdateFlags(1);
}

const kx::kxRtti OcclusionPass::TYPE("tq.solvers.OcclusionPass", &kx::kxOpenGLPass::TYPE);

OcclusionPass::OcclusionPass(const std::string& name, ScreenshotKernelServices* owner)
    : kx::kxOpenGLPass(name), kernel(owner) {}

OcclusionPass::~OcclusionPass() = default;

void OcclusionPass::inOutVariableResolution(kx::kxPipelineCompileContext* context) {
    kx::kxPipeline::ResolveInputVariable("OcclusionManager", OcclusionManager::kTypeText, &manager, context,
                                         false);
    kx::kxPipeline::ResolveInputVariable("GBufferDescriptor", "kxFBODescriptor const*", &gBufferDescriptor,
                                         context, false);
}

// Without candidates, a context or a depth descriptor the pass does nothing, and the kernel's step
// is skipped too.
void OcclusionPass::run() {
    if (manager == nullptr || manager->isRequestedVisibilityEmpty()) return;
    kx::kxOpenGLPassRenderingContext* context = getCurrentContext();
    if (context == nullptr || gBufferDescriptor == nullptr ||
        gBufferDescriptor->getDepthDescriptor() == nullptr)
        return;
    manager->startOcclusionTest(ghostFlag ? zqLoader::VTF_GHOST : zqLoader::VTF_OPAQUE, context,
                                *gBufferDescriptor->getDepthDescriptor());
    glFlush();
    // Blocks until the GPU has finished the queries, so that their answers are ready for the
    // collection right below.
    glFinish();
    manager->collectOcclusionResults(context);
    // Called after every collection, even one that published nothing new, so the kernel cannot
    // take the call as a sign of change.
    if (kernel != nullptr) kernel->processOcclusionResults();
}

}  // namespace solvers
}  // namespace tq
