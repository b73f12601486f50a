#pragma once
// tq::solvers::OpenGLCommonImplementation: what the plug-in's export solvers share around the
// renderer kernel: the build's static files, its geometric database and instance-id caches, the
// material manager, the job's headless GL context and kernel, the working sets and cut planes of a
// task, and the job's rendering statistics.
//
// Every export's solve starts with readJob. A rendering solve then: initializeRendering; per task
// prepareTaskScene, its outputs, then clearApplicativeContext; finalizeRendering. A solver without
// GL calls loadGeometricCaches and applyWorkingSets only.
//
// GL objects die with a context: the kernel is deleted first, then the material manager, then the
// context (in finalizeRendering and in the destructor alike). The first job error is the one the
// job reports (failJob keeps the first).
//
// Solver thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "jobs/TaskwellWorker.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "jobs/solvers/SolverCommonImplementation.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/kxVariant.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/passes/zqScreenshotStateBuffer.h"

namespace zq {
class zqGeometricDbCache;
class TransformManager;
class VisualStateUpdater;
}  // namespace zq

namespace tq {
namespace solvers {

class HeadlessGLContext;
class MaterialManager;
class tqRendererKernel;

class OpenGLCommonImplementation : public SolverCommonImplementation {
public:
    // The static files of a build, in download order.
    static const std::vector<std::string>& StaticFileNames();
    // Loading threads for a job of cpuCount CPUs: one less, at least one.
    static uint32_t LoadingThreadCount(uint64_t cpuCount);

    OpenGLCommonImplementation();
    ~OpenGLCommonImplementation() override;

    // The start of every export's solve: the job data read (payload released), then the job
    // information every export needs checked (the data-session token's claims, both service
    // addresses, the build properties). tasks: the job data's array, empty for no bytes. False with
    // the job error set: "Missing information to process the job" (InternalError) when a piece is
    // missing, else "Failed to load job export parameters" (FailToParsePayload) for job data that
    // does not read, after its CRITICAL line (a short read, text that is not JSON or JSON that is no
    // array).
    bool readJob(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                 kx::kxVariant::kxVariantListImpl& tasks);
    // Folders, static files, GL context, caches, working-set solver, build descriptor, kernel (the
    // worker's debug flags, the static low-definition occluders, the visiblers, the loading threads
    // of the job's CPUs); false with the job error set.
    bool initializeRendering();
    // The database and instance-id caches and the material manager; false when one exists already
    // (nothing changed, no error) or a cache does not load (FailToRetrieveResources).
    bool loadGeometricCaches(bool withGpuMaterials);
    // Counters 0 to 13 (4 to 13 the retriever's, read while the kernel releases its engine objects),
    // then the kernel, material manager and GL context go. Always true.
    bool finalizeRendering(TaskwellWorker::SolvingStats& stats);
    // Every item back on material 1.
    bool clearApplicativeContext();
    // count steps of equal weight in a progress group, step(k) for each in order; false at the first
    // that fails. No step: true, and no group.
    bool runEqualSteps(size_t count, const std::function<bool(size_t)>& step);
    // The job's tasks as equal steps, process(k) for each; the first that fails fails the job
    // ("Canceled" when the job was cancelled).
    bool runTasks(size_t count, const std::function<bool(size_t)>& process);

    // The task on the kernel's scene: the build's placements and visiblers as loaded, moved by the
    // working sets (through the visibler manager's transform scope), the earlier task's cut planes
    // replaced by the task's, group by group. False with the job error set, or after the CRITICAL
    // line "[job <id>] Failed to initialize cutplanes: ..." for a cut plane without a usable normal
    // or one the kernel refuses.
    bool prepareTaskScene(const ExportTaskContext& task);
    // updater may be null (no visibility written). transforms records the transform operations and
    // is required as soon as a working set carries one (InternalError otherwise); with
    // alsoTransformDatabaseCache the geometric database's placements move with them. A working set
    // moving part instances or geometries the build lacks fails (InternalError).
    bool applyWorkingSets(const std::vector<ExportTaskContext::WorkingSetParams>& workingSets,
                          zq::VisualStateUpdater* updater, bool alsoTransformDatabaseCache,
                          zq::TransformManager* transforms);

    // The first job error wins; later ones only reach the log.
    void failJob(PublicErrorEnum code, const std::string& message);
    bool hasJobError() const { return jobErrorSet; }
    // "[job <id>] ", the prefix of this job's log lines.
    std::string jobLogPrefix() const;

    zq::zqGeometricDbCache* getGeometricDbCache() const { return databaseCache.get(); }
    InstanceIdToGeomIdCache* getInstanceIdCache() const { return instanceIdCache.get(); }
    MaterialManager* getMaterialManager() const { return materialManager.get(); }
    tqRendererKernel* getRendererKernel() const { return rendererKernel.get(); }
    const zq::zqDMUInfo& getDMUInfo() const { return dmuInfo; }
    const std::string& getTemporaryWorkingFolder() const { return temporaryWorkingFolder; }
    zq::ScreenshotStateBuffer& editScreenshotStates() { return screenshotStates; }
    // The loading threads the kernel's resource controller holds after initializeRendering set them.
    uint32_t getLoadingThreadCount() const { return loadingThreadCount; }

private:
    // The job data as a JSON document: false (after a CRITICAL line with prefix) on a short read,
    // text that is not JSON or JSON that is no array. No bytes give an empty list.
    static bool ReadJobDocument(std::unique_ptr<kx::kxIoDevice>& payload, uint64_t payloadLength,
                                const std::string& prefix, kx::kxVariant& document);
    void releaseRendering();
    static bool isIdentityOperation(const ExportTaskContext::TransformOperationInterface& operation);
    // The working set's transform operations on its geometry ids (instances: its part instances, when
    // it moves something).
    bool applyTransformOperations(const ExportTaskContext::WorkingSetParams& set,
                                  const std::vector<int32_t>& ids,
                                  const std::vector<tPartInstanceId>* instances,
                                  bool alsoTransformDatabaseCache, zq::TransformManager* transforms);

    std::unique_ptr<zq::zqGeometricDbCache> databaseCache;
    std::unique_ptr<InstanceIdToGeomIdCache> instanceIdCache;
    std::unique_ptr<MaterialManager> materialManager;
    std::unique_ptr<HeadlessGLContext> glContext;
    std::unique_ptr<tqRendererKernel> rendererKernel;
    zq::zqDMUInfo dmuInfo;
    std::string temporaryWorkingFolder;
    zq::ScreenshotStateBuffer screenshotStates;
    std::string debugDumpFolder;  // empty without debug flags
    uint32_t loadingThreadCount = 1;
    bool jobErrorSet = false;
};

}  // namespace solvers
}  // namespace tq
