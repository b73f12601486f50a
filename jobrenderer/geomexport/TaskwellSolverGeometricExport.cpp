/*
 * Runs a geometric export job from payload to fetch statistics. The solver registers its two mesh
 * drivers while it lives. solve parses the tasks, downloads the static files, loads the caches,
 * then builds one ExportContext that the tasks share in turn. processTask prepares the placements
 * and the colour buffer of one task and hands both to the context. The data cache and the
 * customizer serve the whole job and must outlive the context, which holds pointers to them.
 */
#include "jobrenderer/geomexport/TaskwellSolverGeometricExport.h"

#include <string>
#include <utility>

#include "gravik/kxJson2Variant.h"
#include "jobrenderer/geomexport/BomDriver.h"
#include "jobrenderer/geomexport/JsonDriver.h"
#include "jobrenderer/geomexport/MaterialStateCustomizer.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/gpu/kxGPUMaterialManager.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqUnit.h"
#include "streaming/cache/GeometricDataCache.h"

namespace tq {
namespace solvers {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

// The build's static files of a geometric export, in download order.
const std::vector<std::string>& geometricExportStaticFiles() {
    static const std::vector<std::string> names{"materials",         "sourcemodels",      "ld_dynamic",
                                                "ld_static",         "geometryinstances", "visiblers",
                                                "metadatainstances", "confandstaticinfo"};
    return names;
}

}  // namespace

std::unique_ptr<ExportGeometrySteps> makeExportGeometrySteps(ExportContext& context);

TaskwellWorker::TaskwellSolverInterface* createGeometricExportSolver() {
    return new TaskwellSolverGeometricExport();
}

// The I/O manager receives plain pointers while the solver keeps ownership. Without a manager
// instance the drivers are still created but stay unregistered.
TaskwellSolverGeometricExport::TaskwellSolverGeometricExport()
    : bomDriver(std::make_unique<BomDriver>()), jsonDriver(std::make_unique<JsonDriver>()) {
    if (kx::kxIoManager::msInstance == nullptr) return;
    kx::kxIoManager::registerDriver(kx::kxIoManager::msInstance->meshDrivers,
                                    static_cast<kx::kxCoreMeshDriver*>(bomDriver.get()), true);
    kx::kxIoManager::registerDriver(kx::kxIoManager::msInstance->meshDrivers,
                                    static_cast<kx::kxCoreMeshDriver*>(jsonDriver.get()), true);
}

// Both drivers are taken out of the manager's list before they are destroyed, since the list would
// otherwise keep pointers to freed objects. The instance is tested again because it may be gone by
// now.
TaskwellSolverGeometricExport::~TaskwellSolverGeometricExport() {
    if (kx::kxIoManager::msInstance != nullptr) {
        kx::kxIoManager::unregisterDriver(kx::kxIoManager::msInstance->meshDrivers,
                                          static_cast<kx::kxCoreMeshDriver*>(bomDriver.get()));
        kx::kxIoManager::unregisterDriver(kx::kxIoManager::msInstance->meshDrivers,
                                          static_cast<kx::kxCoreMeshDriver*>(jsonDriver.get()));
    }
    jsonDriver.reset();
    bomDriver.reset();
}

bool TaskwellSolverGeometricExport::solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                                          TaskwellWorker::SolvingStats& stats) {
    kx::kxVariant::kxVariantListImpl items;
    // The payload is moved into readJob and cannot be read again afterwards; the parsed list in
    // items is all that later steps use.
    if (!readJob(std::move(payload), payloadLength, items)) return false;
    const TaskwellWorker::JobInfo& job = getJobInfo();
    const zq::zqBuildProperties& build = *job.buildProperties;
    const double unitFactor = zq::zqUnit::GetMulFactorToConvertUnit(build.getBuildUnit(), 3);
    std::vector<geomexport::ExportTask> tasks;
    bool needsCadKit = false;
    if (!geomexport::parseExportTasks(tasks, items, build.getBuildId(), needsCadKit, unitFactor)) {
        failJob(FailToParsePayload, "Failed to load job export parameters");
        return false;
    }
    // The interface is loaded only when parsing found an output that needs it, so other jobs run
    // without it. This check comes before any download, so a missing interface fails the job
    // early.
    if (needsCadKit && !kx::loadCoreTechnoInterface(std::string())) {
        failJob(FailToAllocateResources, "Failed to load CoreTechno interface required by the solver");
        return false;
    }
    if (tasks.empty()) {
        failJob(FailToParsePayload, "An empty export job was scheduled");
        return false;
    }

    kx::kxProgressNotifierGroupCloser jobGroup;
    // Four steps share the job's progress: temporary folders 0.02, static files 0.1, caches and
    // working sets 0.05, tasks 0.83. The weights add up to 1, and the changeCurrentStep calls
    // below must follow this order. Step 0 needs no call.
    beginStepGroupWeights({0.02, 0.1, 0.05, 0.83}, 1.0, &jobGroup);
    if (!initTemporaryFolderStructure()) return false;
    changeCurrentStep(1);
    if (!downloadStaticFiles(getCacheFolderUtf8(), geometricExportStaticFiles())) {
        failJob(FailToRetrieveResources, "Failed to retrieve build static files");
        return false;
    }
    changeCurrentStep(2);
    if (!loadGeometricCaches(false)) {
        // An error already recorded by the cache loading is more precise, so the general one is
        // set only when there is none.
        if (!hasJobError()) failJob(FailToRetrieveResources, "Failed to load geometric db cache");
        return false;
    }
    zq::zqGeometricDbCache* db = getGeometricDbCache();
    auto dataCache = std::make_unique<zqLoader::GeometricDataCache>(getGeometricCacheFolderUtf8(),
                                                                    kGeometricCacheDiskBytes, 1, false);
    // The cache is given the source model infos of the geometric database, which is why it is set
    // up only after loadGeometricCaches has succeeded.
    if (!dataCache->setDMUInfosUtf8(build.getProjectId(), *db->getSourceModelInfoCache())) {
        failJob(FailToAllocateResources, "Failed to prepare geometric data cache");
        return false;
    }
    auto customizer = std::make_unique<MaterialStateCustomizerDefault>(getMaterialManager());
    if (!initWorkingSetSolver(*getInstanceIdCache())) return false;

    changeCurrentStep(3);
    ExportContext::Settings settings;
    settings.connectionPool = &getHttpConnectionPool();
    settings.sessionUrl = *job.proxyBackendUrl;
    settings.backendUrl = *job.proxyBackendUrl;
    settings.dataSessionId = job.dataSessionId;
    settings.buildProperties = &build;
    settings.solver = this;
    settings.progress = this;
    settings.customizer = customizer.get();
    settings.geometricDb = db;
    settings.geometricDataCache = dataCache.get();
    settings.stats = &stats;
    settings.jobId = job.jobId;
    settings.buildId = build.getBuildId();
    getTmpWorkingFolder(settings.tmpWorkingFolder);
    // One context serves all tasks, so the geometry steps it holds can count fetches over the
    // whole job. Settings carries borrowed pointers to locals of this function, such as the
    // customizer, the data cache and stats.
    auto context = std::make_unique<ExportContext>(std::move(settings), &makeExportGeometrySteps);

    bool done = true;
    {
        kx::kxProgressNotifierGroupCloser taskGroup;
        // Each task gets an equal share of the last step: with two tasks, each stands for half of
        // the 0.83. The inner scope ends this group before the job's own group closes.
        beginStepGroupWeights(std::vector<double>(tasks.size(), 1.0), 1.0, &taskGroup);
        for (size_t i = 0; i < tasks.size(); ++i) {
            // A single task writes with an empty output folder name. With several, each uses its
            // result name, so tasks "a" and "b" get folders "a" and "b".
            const std::string outputFolder = tasks.size() > 1 ? tasks[i].resultName : std::string();
            if (!processTask(tasks[i], *context, *customizer, outputFolder)) {
                // The first failure ends the loop, and later tasks are not started. Cancellation
                // also arrives here as a false result, so shouldCancel picks the message.
                failJob(ProcessingError, shouldCancel()
                                             ? std::string("Canceled")
                                             : "Failed to process task #" + std::to_string(i) + ", aborting");
                done = false;
                break;
            }
            // The last task has no following step to move to: with 3 tasks the calls are 1 and 2.
            if (i + 1 < tasks.size()) changeCurrentStep(int(i + 1));
        }
    }
    if (done) {
        uint64_t counters[6] = {0, 0, 0, 0, 0, 0};
        ExportGeometrySteps* steps = context->getGeometrySteps();
        // The counters come in pairs of count and bytes, for network, memory and disk in that
        // order. If the steps do not exist or report failure, all six are cleared so that no
        // partly filled value reaches stats.
        if (steps == nullptr || !steps->getFetchStatistics(counters)) {
            for (uint64_t& counter : counters) counter = 0;
        }
        stats.networkSourceModelFetchCount = counters[0];
        stats.networkSourceModelFetchBytes = counters[1];
        stats.memoryCacheSourceModelFetchCount = counters[2];
        stats.memoryCacheSourceModelFetchBytes = counters[3];
        stats.diskCacheSourceModelFetchCount = counters[4];
        stats.diskCacheSourceModelFetchBytes = counters[5];
    }
    // The context goes first because it points to the customizer and the data cache. A failed task
    // passes through here as well.
    context.reset();
    customizer.reset();
    dataCache.reset();
    return done;
}

// The order matters: the working sets fill transforms, the colour buffer is created from the
// current material state table, and its id is stored in the task before runExport reads the task.
// After a successful run the materials are reset and the buffer is released, so the next task
// starts from fresh ones.
bool TaskwellSolverGeometricExport::processTask(geomexport::ExportTask& task, ExportContext& context,
                                                MaterialStateCustomizerDefault& customizer,
                                                const std::string& outputFolder) {
    const zq::zqGeometricDbCache* db = getGeometricDbCache();
    // The placements come from the product structure: the database keeps the build's.
    zq::TransformManager transforms;
    if (!applyWorkingSets(task.taskContext.workingSets, nullptr, false, &transforms)) return false;
    // Without a valid database the highest geometry id counts as 0, and the colour buffer is sized
    // from that.
    const unsigned maxGeometryId = db != nullptr && db->isValid() ? db->getMaxGeometryId() : 0;
    MaterialManager* materials = getMaterialManager();
    task.colorBufferId = customizer.createColorBuffer(maxGeometryId, *materials->getMaterialStateTable());
    Map statistics;
    const bool done = context.runExport(task, outputFolder, statistics, &transforms, *this);
    if (!done) return false;
    materials->resetAllMaterials();
    customizer.releaseColorBuffer(task.colorBufferId);
    std::string text;
    kx::json::Json2Variant::Convert(kx::kxVariant(statistics), text, false);
    KX_LOG_INFO("taskwell") << jobLogPrefix() << "-> " << text;
    return true;
}

}  // namespace solvers
}  // namespace tq
