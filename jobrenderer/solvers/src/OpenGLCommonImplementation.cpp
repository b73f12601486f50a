/*
 * Runs a rendering job on a headless OpenGL context, from its JSON payload to its final
 * statistics. readJob turns the payload into a task list, and initializeRendering then builds, in
 * an order where each part needs the ones before it, the static files, GL context, geometry
 * caches, working-set solver and kernel. For a task, prepareTaskScene puts the scene back to the
 * build's state and applies the task's working sets and cut planes to it. finalizeRendering counts
 * what was rendered before it lets the kernel and context go. The kernel works on the caches and
 * material manager owned here, so it is released before them. Failures recorded through failJob
 * keep the first message only.
 */
#include "jobrenderer/solvers/OpenGLCommonImplementation.h"

#include <algorithm>
#include <cmath>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/kernel/tqRendererKernel.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "kxSceneGraph/kxCutPlane.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "rendering/glcontext/HeadlessGLContext.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqTransformManager.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/cache/GeometricDataRetrieverInterface.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"

namespace tq {
namespace solvers {

namespace {

// Does nothing without a watcher, so callers stamp without a test of their own.
void stamp(kx::MemoryAndCpuWatcher* watcher, const char* label) {
    if (watcher != nullptr) watcher->stampReference(std::string("OpenGLCommonImplementation : ") + label);
}

}  // namespace

const std::vector<std::string>& OpenGLCommonImplementation::StaticFileNames() {
    // Built once, at the first call, so the returned reference stays valid for later callers. The
    // names carry no extension; the set-up later opens visiblers.bin, metadatainstances.bin and
    // ld_static.bin from the cache folder.
    static const std::vector<std::string> names{"materials", "sourcemodels",      "geometryinstances",
                                                "visiblers", "metadatainstances", "confandstaticinfo",
                                                "ld_static"};
    return names;
}

uint32_t OpenGLCommonImplementation::LoadingThreadCount(uint64_t cpuCount) {
    // One CPU is left to the solver and at least one thread is given: 0, 1 or 2 CPUs give 1
    // thread, 8 give 7, and 2000 are capped at 1024. Testing the small counts first also keeps the
    // unsigned cpuCount - 1 from wrapping at 0.
    return cpuCount <= 2 ? 1u : uint32_t(std::min<uint64_t>(cpuCount - 1, 1024));
}

OpenGLCommonImplementation::OpenGLCommonImplementation() = default;

OpenGLCommonImplementation::~OpenGLCommonImplementation() {
    stamp(memoryAndCpuWatcher, "start memory release");
    // The kernel goes before the caches, since it was initialized with a reference to
    // databaseCache.
    releaseRendering();
    // Already empty if there was a GL context; this covers a manager that was loaded without one,
    // which releaseRendering leaves in place.
    materialManager.reset();
    databaseCache.reset();
    instanceIdCache.reset();
    stamp(memoryAndCpuWatcher, "memory released");
}

// The kernel's GL objects, then the material manager's, while the context is still current.
void OpenGLCommonImplementation::releaseRendering() {
    // First of all, because the kernel was given a raw pointer to materialManager and must not
    // outlive it.
    rendererKernel.reset();
    // Without a context the material manager is kept. Calling this again is harmless: the pointers
    // are empty by then.
    if (glContext) {
        materialManager.reset();
        glContext->release();
        glContext.reset();
    }
}

void OpenGLCommonImplementation::failJob(PublicErrorEnum code, const std::string& message) {
    // The first failure is the one the job reports, and later ones only reach the log. When
    // applyWorkingSets has recorded why a set failed, the general "Failed to process task" message
    // that runTasks adds afterwards does not replace it.
    if (jobErrorSet) {
        KX_LOG_WARNING(nullptr) << jobLogPrefix() << "Also: " << message;
        return;
    }
    jobErrorSet = true;
    setSolverErrorMessage(code, message);
}

std::string OpenGLCommonImplementation::jobLogPrefix() const { return "[job " + getJobInfo().jobId + "] "; }

bool OpenGLCommonImplementation::readJob(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                                         kx::kxVariant::kxVariantListImpl& tasks) {
    kx::kxVariant document;
    // Read before the job information is checked, but judged after it: a job with both missing
    // information and a broken payload is reported as InternalError, not as FailToParsePayload.
    // ReadJobDocument logs the precise cause itself.
    const bool readable = ReadJobDocument(payload, payloadLength, jobLogPrefix(), document);
    // ReadJobDocument only borrows the device, so it is closed here, as soon as the text has been
    // parsed.
    payload.reset();
    const TaskwellWorker::JobInfo& job = getJobInfo();
    // The data-session token's claims name the build's pool and rights the set-up asks for.
    if (job.dataSessionTokenContentMap.empty() || !job.buildProperties || !job.proxyBackendUrl ||
        !job.dataSessionBackendUrl) {
        failJob(InternalError, "Missing information to process the job");
        return false;
    }
    if (!readable) {
        failJob(FailToParsePayload, "Failed to load job export parameters");
        return false;
    }
    // editList is used without a test because ReadJobDocument returns true only for a list.
    // Whatever tasks held before ends up in document and goes with it on return.
    tasks.swap(*document.editList());
    return true;
}

bool OpenGLCommonImplementation::initializeRendering() {
    kx::kxProgressNotifierGroupCloser closer;
    // One weight for each of the four steps below: the temporary folders, the static files, the
    // context with its caches and working-set solver, then the kernel.
    beginStepGroupWeights({0.05, 0.1, 0.5, 0.4}, 1.0, &closer);
    closer.attach(this);
    if (!initTemporaryFolderStructure()) {
        // Only the flag is set here, with no message from this method, so a later failJob writes
        // to the log instead of setting a message of its own.
        jobErrorSet = true;
        return false;
    }
    changeCurrentStep(1);
    // Must come before the caches, the low-definition model and the visiblers, which are all read
    // from this folder.
    if (!downloadStaticFiles(getCacheFolderUtf8(), StaticFileNames())) {
        failJob(FailToRetrieveResources, "Failed to retrieve build static files");
        return false;
    }
    changeCurrentStep(2);
    // Drops a kernel and context left by an earlier set-up while that context still exists;
    // replacing glContext first would leave their GL objects without it.
    releaseRendering();
    glContext.reset(new HeadlessGLContext());
    glContext->setContextOptions(0, false);
    if (!glContext->initialize(16, 16, false)) {
        failJob(FailToAllocateResources, "Failed to create OpenGL context");
        return false;
    }
    // GPU materials are asked for, hence the context initialized just above. No failJob here: the
    // method records its own load failures.
    if (!loadGeometricCaches(true)) return false;
    // Works on the instance ids that loadGeometricCaches has just filled, so it cannot move above
    // that call.
    if (!initWorkingSetSolver(*instanceIdCache)) {
        jobErrorSet = true;
        return false;
    }
    changeCurrentStep(3);
    const TaskwellWorker::JobInfo& job = getJobInfo();
    const std::string rights = job.dataSessionTokenContentMap.textAt("builddatagrantedrightsid");
    // readJob refuses a job without a back-end URL or build properties, so the default values
    // serve only to avoid reading through a null pointer here.
    dmuInfo =
        zq::zqDMUInfo(zq::zqDMUInfo::HttpBackend,
                      job.dataSessionBackendUrl ? *job.dataSessionBackendUrl : kx::http::HttpUrl(),
                      job.dataSessionId, job.buildProperties ? *job.buildProperties : zq::zqBuildProperties(),
                      "", getCacheFolderUtf8(), rights, false);
    // The manager stays owned by this object; the kernel gets a plain pointer to it, which sets
    // the release order in releaseRendering.
    rendererKernel.reset(new tqRendererKernel(materialManager.get()));
    // Stays empty unless the folder below has really been made, so a non-empty value means that
    // dumps have somewhere to go.
    debugDumpFolder.clear();
    if (job.debugOptions.isDebugModeEnabled(WorkerDebugFlags(0xFFFFFFFFu))) {
        const std::string folder = job.debugOptions.getDumpFolder();
        // With debug mode on, an empty folder name fails the job just as a folder that cannot be
        // created does; dumps are never silently turned off.
        if (folder.empty() || !kx::kxDirUtils::MkpathUtf8(folder)) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Failed to create debug dump folder " << folder;
            failJob(FailToAllocateResources, "Failed to create debug dump folder " + folder);
            return false;
        }
        debugDumpFolder = folder;
    }
    KernelDebugOptions kernelDebug;
    kernelDebug.flags = uint32_t(job.debugOptions.getDebugMode());
    kernelDebug.dumpFolder = debugDumpFolder;
    rendererKernel->setDebugOptions(kernelDebug);
    // The static low-definition model occludes; the visiblers give each tile its candidates.
    rendererKernel->setStaticLowDefFile(kx::kxDirUtils::JoinPath(getCacheFolderUtf8(), "ld_static.bin"));
    // The kernel receives the database cache by reference, so the cache has to stay alive and in
    // place until releaseRendering has reset the kernel.
    if (!rendererKernel->initialize(dmuInfo, *databaseCache, *this)) {
        failJob(FailToAllocateResources, "Failed to initialize a rendering engine");
        return false;
    }
    if (!rendererKernel->loadVisiblers(kx::kxDirUtils::JoinPath(getCacheFolderUtf8(), "visiblers.bin"),
                                       true)) {
        failJob(FailToRetrieveResources, "Failed to load the build's visiblers");
        return false;
    }
    // The job's CPUs but the solver's own for the loader; the line tells what the controller holds.
    kx::kxResourceController* controller = rendererKernel->getResourceController();
    // The count is worked out from the job's CPU allowance, not the machine's: with 8 CPUs
    // allowed, 7 threads are asked for.
    controller->setLoadingThreadCount(int(LoadingThreadCount(getMaxCpu())));
    loadingThreadCount = uint32_t(controller->getLoadingThreadCount());
    KX_LOG_INFO(nullptr) << jobLogPrefix() << "Geometry loading on " << loadingThreadCount
                         << " thread(s) for the job's " << getMaxCpu() << " CPU(s)";
    getTmpWorkingFolder(temporaryWorkingFolder);
    // One entry per geometry id, indexed by the id itself. Ids start at 1, so a highest id of 500
    // needs 501 entries, and entry 0 is never counted in finalizeRendering.
    screenshotStates.resize(databaseCache->isValid() ? databaseCache->getMaxGeometryId() + 1 : 1);
    return true;
}

bool OpenGLCommonImplementation::loadGeometricCaches(bool withGpuMaterials) {
    // Meant for a solver that holds none of the three objects. If one is already there the call
    // returns false and records no error, so the caller has to report that case itself.
    if (databaseCache || instanceIdCache || materialManager) return false;
    databaseCache.reset(new zq::zqGeometricDbCache());
    // A successful load is not enough: the cache must also call itself valid, as its highest
    // geometry id sizes the material table below and the screenshot states later.
    if (!databaseCache->loadGeometricDbCache(getCacheFolderUtf8()) || !databaseCache->isValid()) {
        KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << databaseCache->getLastError();
        failJob(FailToRetrieveResources, "Failed to load geometric db cache");
        return false;
    }
    instanceIdCache.reset(new InstanceIdToGeomIdCache());
    if (!instanceIdCache->loadCache(
            kx::kxDirUtils::JoinPath(getCacheFolderUtf8(), "metadatainstances.bin"))) {
        failJob(FailToRetrieveResources, "Failed to load instance id");
        return false;
    }
    // Comes last because the state table is sized from the highest geometry id of the loaded
    // cache, and must have that size before the materials are read into it. withGpuMaterials
    // affects this object alone.
    materialManager.reset(new MaterialManager(withGpuMaterials));
    materialManager->initializeMaterialStateTable(int(databaseCache->getMaxGeometryId()));
    materialManager->loadMaterialsFromDbCache(*databaseCache);
    return true;
}

bool OpenGLCommonImplementation::finalizeRendering(TaskwellWorker::SolvingStats& stats) {
    std::vector<uint32_t> sourceModels;
    // The counting needs only the cache and the screenshot states, and is done before the release.
    // A job that failed before the cache was loaded skips it and still goes through the release
    // below.
    if (databaseCache && databaseCache->isValid()) {
        sourceModels.reserve(databaseCache->getGeometryCount());
        const uint8_t* states = screenshotStates.begin();
        for (uint32_t id = 1; id < screenshotStates.getSize(); ++id) {
            // Other bits may be set in the same byte, so only the rendered bit is tested.
            if ((states[id] & zq::ScreenshotStateBuffer::IS_Rendered) == 0) continue;
            ++stats.distinctGeometryInstanceUsed;
            const zq::zqGeometricDbCache::GeometryRecord* record = databaseCache->getGeometry(id);
            // A rendered id without a record is still counted as an instance, under model 0, which
            // adds no triangles and no distinct model.
            sourceModels.push_back(record != nullptr ? record->sourceModelBuildId : 0u);
        }
    }
    // Sorting brings equal models together, so comparing with the previous one is enough to count
    // distinct models. Rendered models 7, 3, 7 with 60, 30 and 60 indices become 3, 7, 7: 10 + 20
    // + 20 = 50 instance triangles, 2 distinct models and 30 distinct triangles.
    std::sort(sourceModels.begin(), sourceModels.end());
    // Starts at 0 so that the zeros, which sort first, never count as a distinct model.
    uint32_t previous = 0;
    for (uint32_t model : sourceModels) {
        // Three indices make a triangle. Model 0 is not looked up, and databaseCache is there
        // whenever the list has entries, since only a valid cache fills it.
        const uint64_t triangles = model == 0 ? 0 : databaseCache->getSourceModel(model).indexCount / 3;
        stats.geometryInstanceTriangles += triangles;
        if (model != previous) {
            ++stats.distinctSourceModelUsed;
            stats.distinctSourceModelTriangles += triangles;
        }
        previous = model;
    }
    // The retriever's figures while the kernel lets its engine objects go.
    zqLoader::GeometricDataRetrieverStats retriever;
    stamp(memoryAndCpuWatcher, "start rendering release");
    // Has to run before releaseRendering, which destroys the kernel and with it the source of
    // these figures. The GL context still exists at this point.
    if (rendererKernel) rendererKernel->releaseResources(memoryAndCpuWatcher, &retriever);
    releaseRendering();
    stamp(memoryAndCpuWatcher, "rendering released");
    const zqLoader::GeometricDataRetrieverWorkerStats& fetched = retriever.workerStats;
    stats.networkSourceModelFetchCount = fetched.networkCount;
    stats.networkSourceModelFetchBytes = fetched.networkBytes;
    stats.memoryCacheSourceModelFetchCount = fetched.memoryCount;
    stats.memoryCacheSourceModelFetchBytes = fetched.memoryBytes;
    stats.diskCacheSourceModelFetchCount = fetched.diskCount;
    stats.diskCacheSourceModelFetchBytes = fetched.diskBytes;
    stats.memoryCacheEntries = retriever.memorySourceModelCount;
    stats.memoryCacheBytes = retriever.memorySourceModelBytes;
    stats.diskCacheEntries = retriever.diskSourceModelCount;
    stats.diskCacheBytes = retriever.diskSourceModelBytes;
    return true;
}

bool OpenGLCommonImplementation::clearApplicativeContext() {
    stamp(memoryAndCpuWatcher, "start clear applicative context");
    // Only the materials are reset here. Placements, visibility and cut planes are put back by
    // prepareTaskScene when the next task starts.
    if (materialManager) materialManager->resetAllMaterials();
    stamp(memoryAndCpuWatcher, "applicative context cleared");
    return true;
}

bool OpenGLCommonImplementation::runEqualSteps(size_t count, const std::function<bool(size_t)>& step) {
    // No progress group is opened for an empty list, which counts as a success.
    if (count == 0) return true;
    kx::kxProgressNotifierGroupCloser group;
    // Equal weights share the group evenly: with 4 steps, each is worth a quarter.
    beginStepGroupWeights(std::vector<double>(count, 1.0), 1.0, &group);
    group.attach(this);
    for (size_t k = 0; k < count; ++k) {
        changeCurrentStep(int(k));
        // The first failing step ends the run and the later ones are not tried.
        if (!step(k)) return false;
    }
    return true;
}

bool OpenGLCommonImplementation::runTasks(size_t count, const std::function<bool(size_t)>& process) {
    return runEqualSteps(count, [&](size_t k) {
        if (process(k)) return true;
        // Cancellation is looked at only after a task has failed, so a task that fails for another
        // reason while a cancel is pending is reported as "Canceled" too. Task numbers start at 0:
        // the first task is #0.
        failJob(ProcessingError, shouldCancel()
                                     ? std::string("Canceled")
                                     : "Failed to process task #" + std::to_string(k) + ", aborting");
        return false;
    });
}

bool OpenGLCommonImplementation::applyWorkingSets(
    const std::vector<ExportTaskContext::WorkingSetParams>& workingSets, zq::VisualStateUpdater* updater,
    bool alsoTransformDatabaseCache, zq::TransformManager* transforms) {
    WorkingSetSolver* solver = getWorkingSetSolver();
    // Returns false without a recorded error; failures further down record theirs. With a null
    // updater the materials and transforms are still applied and only the visibility is left
    // alone.
    if (solver == nullptr || !materialManager) return false;
    // Everything starts hidden, so only the items that some working set names can be seen. The
    // sets then apply in list order, which matters when two of them share an item.
    if (updater != nullptr) updater->hideAll();
    // Counts the sets with a colour of their own, not all sets, to keep the material names apart:
    // Color, CadColor, Color gives MaterialLayer_0 and MaterialLayer_1.
    uint32_t layer = 0;
    std::vector<int32_t> ids;
    std::vector<tPartInstanceId> instances;
    for (const ExportTaskContext::WorkingSetParams& set : workingSets) {
        const std::string id = std::to_string(set.workingSetId);
        // Part instances are asked for only if something really moves. A set with no operations,
        // or with identity transforms alone, gets a null list, and the instance check in
        // applyTransformOperations is then skipped.
        const bool moves =
            std::any_of(set.transformOperations.begin(), set.transformOperations.end(),
                        [](const auto& operation) { return !isIdentityOperation(*operation); });
        std::string error;
        // The list is reused from set to set, so the ids of the previous one must go first.
        ids.clear();
        if (!solver->solveWorkingSet(set.workingSetId, ids, moves ? &instances : nullptr, error, *this)) {
            failJob(InternalError, "Failed to solve working set with id " + id + " " + error);
            return false;
        }
        const std::vector<int> items(ids.begin(), ids.end());
        // Stays so for colour modes other than the two below, which leaves the items' materials as
        // they are.
        int materialFlag = zq::VisualStateUpdater::MF_UNCHANGED;
        if (set.colorModifierMode == ExportTaskContext::ColorModifierMode::CadColor) {
            materialManager->setMaterialIndex(items, 1);
            materialFlag = zq::VisualStateUpdater::MF_USE_VERTEX_MATERIAL;
        } else if (set.colorModifierMode == ExportTaskContext::ColorModifierMode::Color) {
            kx::kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState(set.color));
            const uint32_t index = materialManager->instanciateMaterial(
                material.get(), nullptr, "MaterialLayer_" + std::to_string(layer), 0);
            // Index 0 means that the material could not be registered, so it must not be given to
            // the items.
            if (index == 0) {
                failJob(InternalError, "Failed to register the colour of working set with id " + id);
                return false;
            }
            materialManager->setMaterialIndex(items, uint16_t(index));
            ++layer;
            materialFlag = zq::VisualStateUpdater::MF_NO_VERTEX_MATERIAL;
        }
        // Modes other than Ghosted show the items normally.
        const int visibility = set.ghostingMode == ExportTaskContext::GhostingMode::Ghosted
                                   ? zq::VisualStateUpdater::VF_SHOW_TRANSPARENT
                                   : zq::VisualStateUpdater::VF_SHOW;
        if (updater != nullptr)
            updater->setVisibilityState(items, visibility, materialFlag, int(set.cutPlaneMode));
        // A failure has already been recorded in there. The sets handled so far stay applied;
        // prepareTaskScene clears them at the next task.
        if (!applyTransformOperations(set, ids, moves ? &instances : nullptr, alsoTransformDatabaseCache,
                                      transforms)) {
            return false;
        }
    }
    return true;
}

bool OpenGLCommonImplementation::isIdentityOperation(
    const ExportTaskContext::TransformOperationInterface& operation) {
    // The type is tested first, which makes the cast valid. An exploded view is never an identity,
    // even with zero offsets, and neither is an unknown type, so that one still reaches the
    // refusal in applyTransformOperations.
    return operation.getOperationType() == ExportTaskContext::OperationType::Transform &&
           static_cast<const ExportTaskContext::TransformParameters&>(operation).transformation.IsIdentity();
}

bool OpenGLCommonImplementation::applyTransformOperations(const ExportTaskContext::WorkingSetParams& set,
                                                          const std::vector<int32_t>& ids,
                                                          const std::vector<tPartInstanceId>* instances,
                                                          bool alsoTransformDatabaseCache,
                                                          zq::TransformManager* transforms) {
    const std::string id = std::to_string(set.workingSetId);
    const std::string failure = "Failed to apply the 'transforms' of working set with id " + id + ": ";
    // The part instances it moves must be the build's.
    const uint32_t highest = instanceIdCache ? instanceIdCache->getHighestPartInstanceId() : 0;
    // Checked in full before the first operation, so a set with a foreign instance moves nothing.
    // A null list means that nothing moves and there is nothing to check.
    for (size_t i = 0; instances != nullptr && i < instances->size(); ++i) {
        if ((*instances)[i] > highest) {
            failJob(InternalError,
                    failure + "part instance " + std::to_string((*instances)[i]) + " is not in the build");
            return false;
        }
    }
    for (const auto& operation : set.transformOperations) {
        const ExportTaskContext::OperationType type = operation->getOperationType();
        // Tested before the identity skip and the casts below, which rely on there being just
        // these two types.
        if (type != ExportTaskContext::OperationType::Transform &&
            type != ExportTaskContext::OperationType::ExplodedView) {
            failJob(InternalError, "Unknown transform operation on working set with id " + id);
            return false;
        }
        // Skipped before the manager is required, so a set made only of identities succeeds with a
        // null transforms.
        if (isIdentityOperation(*operation)) continue;
        if (transforms == nullptr || !databaseCache) {
            failJob(InternalError,
                    "No transform manager for the transform operations of working set with id " + id);
            return false;
        }
        std::string error;
        bool done = true;
        if (type == ExportTaskContext::OperationType::Transform) {
            const auto& transformation =
                static_cast<const ExportTaskContext::TransformParameters&>(*operation).transformation;
            // The cache is moved first, and the transform manager only if that worked, so the two
            // do not drift apart. With alsoTransformDatabaseCache false, done is true at once and
            // only the manager is moved.
            done = !alsoTransformDatabaseCache || databaseCache->applyTransform(ids, transformation, &error);
            if (done) transforms->applyTransform(ids, transformation);
        } else {
            const auto& exploded = static_cast<const ExportTaskContext::ExplodedViewParameters&>(*operation);
            // Takes both the cache and the flag, so this one call covers the two sides that the
            // branch above handles one after the other. The cache is needed even with the flag
            // off, hence the test on it above.
            done = transforms->explodeAssembly(ids, exploded.center, exploded.offsetMatrix, *databaseCache,
                                               alsoTransformDatabaseCache, &error);
        }
        if (!done) {
            failJob(InternalError, failure + error);
            return false;
        }
    }
    return true;
}

bool OpenGLCommonImplementation::prepareTaskScene(const ExportTaskContext& task) {
    // False can come back with or without a recorded error: applyWorkingSets records its own,
    // while the cut-plane failures below are only logged. The caller has to treat false as a
    // failed task.
    if (!rendererKernel || !databaseCache || rendererKernel->getVisiblerManager() == nullptr) return false;
    // From the build's placements and visiblers, the kernel's loading threads held meanwhile.
    struct PlacementChanges {
        tqRendererKernel& kernel;
        // Runs on each way out of the method, early returns included; otherwise a failed task
        // would leave the kernel in its placement-change state.
        ~PlacementChanges() { kernel.endPlacementChanges(); }
    } held{*rendererKernel};
    rendererKernel->beginPlacementChanges();
    // Transforms are applied on top of the current placements, so without this a task would start
    // from the positions the previous one left.
    if (!databaseCache->resetAllTransforms()) return false;
    {
        // The inner block ends this update before the state table is refreshed and the cut planes
        // are set.
        zq::VisiblerManagerUpdate scope = rendererKernel->getVisiblerManager()->startTransformOperations();
        scope.loadVisiblersFromDisk(
            kx::kxDirUtils::JoinPath(dmuInfo.getBuildLocalCacheFolderUtf8(), "visiblers.bin"));
        // The cache is moved along with the visiblers, so later reads of its placements match what
        // is drawn.
        if (!applyWorkingSets(task.workingSets, rendererKernel->getVisualStateUpdater(), true,
                              &scope.editTransformManager())) {
            return false;
        }
    }
    // The states reach the fills' texture and the ghost layer sees its items.
    rendererKernel->getVisualStateTable()->updateController(nullptr);
    // The earlier task's planes leave the scene; the task's come group by group.
    rendererKernel->removeAllCutPlanes();
    for (size_t g = 0; g < task.cutPlaneGroups.size(); ++g) {
        std::vector<kx::kxPointer<kx::kxCutPlane>> planes;
        const std::string group = " of cut-plane group " + std::to_string(g);
        for (size_t k = 0; k < task.cutPlaneGroups[g].size(); ++k) {
            const ExportTaskContext::CutPlaneParams& params = task.cutPlaneGroups[g][k];
            const std::string plane = "cut plane " + std::to_string(k) + group;
            const float length = std::sqrt(params.normal.Dot(params.normal));
            kx::kxPointer<kx::kxCutPlane> added;
            // Written as a negation so that a NaN length is refused as well. A normal of (1e20, 0,
            // 0) is refused too, because its square overflows float and the length becomes
            // infinite.
            if (!(length > 0.0f) || !std::isfinite(length)) {
                KX_LOG_CRITICAL(nullptr)
                    << jobLogPrefix() << "Failed to initialize cutplanes: the 'normal' of " << plane
                    << " is not a direction";
                return false;
            }
            added = rendererKernel->addCutPlane(params.location, params.normal);
            // A null plane means that the renderer's limit is reached. Planes added before it stay
            // until removeAllCutPlanes runs for the next task.
            if (!added) {
                KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Failed to initialize cutplanes: " << plane
                                         << " is one more than the renderer takes";
                return false;
            }
            planes.push_back(added);
        }
        // Called once a group is complete, because it takes the whole list of its planes at once.
        if (!rendererKernel->groupCutPlanes(planes)) {
            KX_LOG_CRITICAL(nullptr) << jobLogPrefix() << "Failed to initialize cutplanes: the planes"
                                     << group << " are one group more than the renderer takes";
            return false;
        }
    }
    return true;
}

bool OpenGLCommonImplementation::ReadJobDocument(std::unique_ptr<kx::kxIoDevice>& payload,
                                                 uint64_t payloadLength, const std::string& prefix,
                                                 kx::kxVariant& document) {
    // Nothing announced means an empty task list and a success, even with no device.
    if (payloadLength == 0) {
        document = kx::kxVariant(kx::kxVariant::kxVariantListImpl());
        return true;
    }
    std::string text;
    size_t got = 0;
    // A length that a string cannot hold skips the read, leaves got at 0 and ends as a short read
    // instead of throwing in resize.
    if (payload && payloadLength <= text.max_size()) {
        text.resize(size_t(payloadLength));
        // The device may deliver in parts: with 1000 bytes announced, 600 then 400 completes the
        // text, while 600 then 0 stops and is refused below. Bytes beyond the announced length are
        // not read.
        while (got < text.size()) {
            const size_t part = payload->readBytes(&text[got], text.size() - got);
            if (part == 0) break;
            got += part;
        }
    }
    if (!payload || got != payloadLength) {
        KX_LOG_CRITICAL(nullptr) << prefix << "Short read of the job data (" << payloadLength
                                 << " bytes announced)";
        return false;
    }
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(text, document, error)) {
        KX_LOG_CRITICAL(nullptr) << prefix << "The job data is not JSON: " << error;
        return false;
    }
    // Other valid JSON, such as an object, is refused here because readJob takes the list out
    // without testing again.
    if (!document.isList()) {
        KX_LOG_CRITICAL(nullptr) << prefix << "The job data is not a JSON array";
        return false;
    }
    return true;
}

}  // namespace solvers
}  // namespace tq
