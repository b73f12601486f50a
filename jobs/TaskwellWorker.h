#pragma once
// tq::TaskwellWorker: the job worker of one process and one job (the job road), with what solvers
// build against: the solver interface, its statistics, its result files and the registry of solver
// factories the job renderer plug-in fills.
//
// Files: TaskwellWorker.cpp (object, registry), JobRoad.cpp (processJob), LifeSignal.cpp (progress and
// the life-signal thread), SolverInterface.cpp and ResultConsolidation.cpp (solver services),
// JobResultReport.cpp (finalisation body), ProxyApiKey.cpp, InitJobMultipartParser.cpp (start reply).
//
// Threads: processJob and the solver run on the caller's thread; the life-signal thread (the
// kx::kxThread base) posts updates. They share progress, message and stop flag under
// lifeSignalMutex, the data-session token through its holder, and jobCancelled (false to true only).

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "jobs/TaskwellType.h"
#include "jobs/WorkerDebugOptions.h"
#include "kxSystem/kxMimeTypeInfo.h"
#include "kxSystem/kxMultithreadTemplateHolder.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxThread.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "wendrel/HttpConnectionParameters.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace kx {
class MemoryAndCpuWatcher;
class kxIoDeviceMemoryChunkAndSwapBuffer;
class kxIoDeviceFileStream;
}  // namespace kx

namespace tq {

class TaskwellWorker : public kx::kxThread {
public:
    class TaskwellSolverInterface;
    // A new solver owned by the caller (deleted through its virtual destructor), or null.
    using SolverFactory = TaskwellSolverInterface* (*)();

    // Counters a solver fills for its job (reported with the job result).
    struct SolvingStats {
        uint64_t distinctSourceModelUsed = 0;
        uint64_t distinctSourceModelTriangles = 0;
        uint64_t distinctGeometryInstanceUsed = 0;
        uint64_t geometryInstanceTriangles = 0;
        uint64_t networkSourceModelFetchCount = 0;
        uint64_t networkSourceModelFetchBytes = 0;
        uint64_t memoryCacheSourceModelFetchCount = 0;
        uint64_t memoryCacheSourceModelFetchBytes = 0;
        uint64_t diskCacheSourceModelFetchCount = 0;
        uint64_t diskCacheSourceModelFetchBytes = 0;
        uint64_t memoryCacheEntries = 0;
        uint64_t memoryCacheBytes = 0;
        uint64_t diskCacheEntries = 0;
        uint64_t diskCacheBytes = 0;
    };

    // What a solver learns of its job. Filled once per job before the life-signal thread starts;
    // afterwards only the token holder and renewDataSessionTokenBeforeTs change (life signal).
    struct JobInfo {
        std::string jobId;
        std::string resName;
        std::string directorySessionId;
        std::string dataSessionId;
        int64_t renewDataSessionTokenBeforeTs = 0;
        std::optional<kx::http::HttpUrl> proxyBackendUrl;        // the proxy's data-session API
        std::optional<kx::http::HttpUrl> dataSessionBackendUrl;  // backend URL + token authenticator
        std::optional<zq::zqBuildProperties> buildProperties;
        WorkerDebugOptions debugOptions;
        kx::kxMultithreadTemplateHolder<std::string> dataSessionToken;
        // The token's claims, read without checking its signature: they build URLs of the job's own
        // requests and must never drive an access decision.
        kx::kxVariant::kxVariantMapImpl dataSessionTokenContentMap;
    };

    // jobId is kept by reference: the caller keeps it alive. cancel may be null.
    TaskwellWorker(const kx::http::HttpUrl& backendUrl, const std::string& jobId, uint64_t maxCpu,
                   uint64_t maxMemoryMB, uint64_t maxTimeSec, const std::string& tmpFolder,
                   const WorkerDebugOptions& debugOptions, const kx::kxCancelInterfaceReadOnly* cancel,
                   uint16_t localProxyPort);
    // Stops the life signal, removes the working folder ("Fail to clear tmp folder ..." WARNING).
    ~TaskwellWorker() override;

    // The two secret settings of the proxy API key derivation (the tool's configuration). Never
    // logged.
    void setProxyApiKeySecrets(const std::string& passPhrase, const std::string& saltSuffix);

    // The job road: true when the job was cancelled or its outcome accepted by the backend.
    bool processJob();
    // After processJob returned true: the caller's cancel (or the parent's end), not the backend,
    // stopped the job before its outcome was reported, so the job is still to be done.
    bool stoppedBeforeReporting() const { return stoppedByCaller; }

    // ---- registry (written while the plug-in initialises, read afterwards) ----
    static void RegisterSolver(TaskwellType type, SolverFactory factory);
    static void GetRegisteredSolverTypes(std::set<TaskwellType>& types);
    static SolverFactory FindSolverFactory(TaskwellType type);
    static void ClearRegisteredSolvers();

    // ---- progress (any thread) ----
    void setProgress(uint32_t perMille);
    void setProgressMsg(const std::string& message);
    void startLifeSignal();
    void stopLifeSignal();

    // ---- what solvers and tests read ----
    const JobInfo& getJobInfo() const { return jobInfo; }
    JobInfo& editJobInfo() { return jobInfo; }
    kx::http::HttpConnectionPool& getConnectionPool() { return connectionPool; }
    uint64_t getMaxCpu() const { return maxCpu; }
    uint64_t getMaxMemoryMB() const { return maxMemoryMB; }
    uint64_t getMaxTimeSec() const { return maxTimeSec; }
    const std::string& getWorkingFolder() const { return workingFolder; }
    const std::string& getWorkerMarker() const { return workerMarker; }
    const std::string& getJobId() const { return jobId; }
    const kx::kxCancelInterfaceReadOnly& getCancelSource() const { return cancelSource; }
    std::vector<std::string>& editPublicErrors() { return publicErrors; }
    const std::vector<std::string>& getPublicErrors() const { return publicErrors; }
    const bool& getJobCancelledFlag() const { return jobCancelled; }
    bool isJobCancelled() const { return kx::impl::loadCancelFlag(&jobCancelled); }
    void setJobCancelled() { kx::impl::storeCancelFlag(&jobCancelled, true); }
    std::string getProgressMessage();
    uint32_t getProgressPerMille() const { return progressPerMille.load(); }

    // The proxy API key road (run by processJob when the backend URL has credentials): gives
    // jobInfo.proxyBackendUrl the deciphered key as credentials, or adds "Bad backend configuration"
    // or "Internal error" to the public errors and returns false.
    bool applyProxyApiKey(const kx::kxVariant::kxVariantMapImpl& dataSession);

protected:
    void run() override;

private:
    friend class TaskwellSolverInterface;
    bool postUpdate(const std::string& message, uint32_t progress, bool& notFound);

    // ---- the steps of processJob, in order (JobRoad.cpp) ----
    struct Consolidation;
    kx::kxVariant::kxVariantMapImpl startStatistics(const kx::kxProcess& process) const;
    bool retrieveJob(kx::MemoryAndCpuWatcher* watcher, kx::kxVariant::kxVariantMapImpl& info,
                     std::unique_ptr<kx::kxIoDevice>& payload, uint64_t& payloadLength);
    bool readJobType(const kx::kxVariant::kxVariantMapImpl& info, TaskwellType& type,
                     kx::kxVariant::kxVariantMapImpl& stats);
    void readJobIdentity(const kx::kxVariant::kxVariantMapImpl& info);
    bool prepareDebugDumpFolder();
    bool readDataSession(const kx::kxVariant::kxVariantMapImpl& info);
    bool createSolver(TaskwellType type, kx::MemoryAndCpuWatcher* watcher,
                      std::unique_ptr<TaskwellSolverInterface>& solver);
    bool solveJob(TaskwellSolverInterface& solver, kx::MemoryAndCpuWatcher* watcher,
                  std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength, SolvingStats& solvingStats,
                  kx::kxVariant::kxVariantMapImpl& stats);
    bool consolidateJob(TaskwellSolverInterface& solver, kx::MemoryAndCpuWatcher* watcher, Consolidation& c,
                        kx::kxVariant::kxVariantMapImpl& stats);
    bool exitingCancelled(kx::MemoryAndCpuWatcher* watcher);
    void recordEndStatistics(const kx::kxProcess& process, bool failed, const SolvingStats& solvingStats,
                             int64_t roadStart, kx::kxVariant::kxVariantMapImpl& stats) const;
    bool finalizeJob(bool failed, const Consolidation& consolidation, kx::MemoryAndCpuWatcher* watcher,
                     std::unique_ptr<TaskwellSolverInterface>& solver,
                     kx::kxVariant::kxVariantMapImpl& stats);
    kx::kxVariant::kxVariantMapImpl buildResultInfo(bool failed, const Consolidation& consolidation,
                                                    kx::kxVariant::kxVariantMapImpl& stats);
    bool postFinalize(bool failed, const Consolidation& consolidation,
                      kx::kxVariant::kxVariantMapImpl& stats);

    std::vector<std::string> publicErrors;      // fixed phrases and solver error names, in order
    std::string progressMessage;                // latest message (lifeSignalMutex)
    std::atomic<uint32_t> progressPerMille{0};  // latest progress, written under lifeSignalMutex
    JobInfo jobInfo;                            // the job as the solver sees it
    kx::http::HttpConnectionParameters connectionParameters;  // low speed 1 B/s over 60 s
    kx::http::HttpUrl backendUrl;                             // with its credentials and authenticators
    const std::string& jobId;                                 // the caller's text
    uint64_t maxCpu;
    uint64_t maxMemoryMB;
    uint64_t maxTimeSec;
    kx::kxCancelIfParentProcessDied cancelSource;  // caller's cancel, or the parent gone
    std::string workerMarker;                      // UUID v4, 32 digits
    std::string workingFolder;                     // tmp folder + "/" + UUID v7
    kx::http::HttpConnectionPool connectionPool;
    kx::kxWaitCondition lifeSignalCondition;
    kx::kxMutex lifeSignalMutex;           // guards message, progress writes and the stop flag
    uint16_t localProxyPort;               // 0: the proxy URL comes from the data session
    bool lifeSignalStopRequested = false;  // never cleared
    bool jobCancelled = false;             // atomic access only; never cleared
    WorkerDebugOptions debugOptions;
    std::string proxyApiKeyPassPhrase;  // secret setting, never logged
    std::string proxyApiKeySaltSuffix;  // secret setting, never logged
    bool lifeSignalStarted = false;     // startThread succeeded and not yet joined
    bool stoppedByCaller = false;       // see stoppedBeforeReporting
};

class TaskwellWorker::TaskwellSolverInterface : public kx::kxProgressNotifierBase {
public:
    enum PublicErrorEnum : int32_t {
        InternalError = 0,
        FailToParsePayload,
        FailToAllocateResources,
        FailToRetrieveResources,
        ProcessingError,
        FailToConsolidateResult,
    };
    // "tq::TaskwellWorker::TaskwellSolverInterface::PublicErrorEnum" and the names of the six values.
    static const std::string __EnumTypeNameOf_PublicErrorEnum;
    static const kx::EnumNameTable<int32_t> __EnumToStringMapOf_PublicErrorEnum;

    struct ResultFile {
        kx::kxIoDeviceMemoryChunkAndSwapBuffer* memoryBuffer = nullptr;  // set for a memory result
        kx::kxIoDeviceFileStream* fileStream = nullptr;                  // set for a file result
        std::shared_ptr<kx::kxIoDeviceRandomAccess> device;              // owns whichever is set
        std::string entryName;  // the solver's name, or the path below the result folder
        std::string extension;  // without its dot
        bool compress = false;
    };

    static constexpr int64_t kResultMemoryBudget = 33554432;

    TaskwellSolverInterface();
    ~TaskwellSolverInterface() override;

    // The job: the payload device (ownership passes; null without payload), its byte count, the
    // counters to fill. True on success; on failure after setSolverErrorMessage.
    virtual bool solve(std::unique_ptr<kx::kxIoDevice> payload, uint64_t payloadLength,
                       SolvingStats& stats) = 0;

    // ---- called by the worker ----
    void setWorker(TaskwellWorker& worker, const bool& cancelFlag);
    kx::MemoryAndCpuWatcher* memoryAndCpuWatcher = nullptr;  // not owned; set just before solve
    bool consolidateResults(uint64_t& sizeAfterPacking, uint64_t& sizeBeforePacking, std::string& sha256,
                            std::string& md5, std::string& contentEncoding, std::string& extension,
                            std::set<std::string>& extensions, int64_t& fileCount, kx::kxIoDevice*& device);

    // ---- called by the solver (job thread) ----
    const JobInfo& getJobInfo() const { return worker->getJobInfo(); }
    kx::http::HttpConnectionPool& getHttpConnectionPool() const { return worker->getConnectionPool(); }
    uint64_t getMaxCpu() const { return worker->getMaxCpu(); }
    uint64_t getMaxMemoryMB() const { return worker->getMaxMemoryMB(); }
    void setProgressMessage(const std::string& message) { worker->setProgressMsg(message); }
    void setSolverErrorMessage(PublicErrorEnum code, const std::string& message);
    bool getResultFileFolder(std::string& folder);
    bool getTmpWorkingFolder(std::string& folder);
    bool getResultFileDevice(std::shared_ptr<kx::kxIoDeviceRandomAccess>& device, const std::string& name,
                             kx::MimeTypeInfo::Compressible choice);
    bool finalizePreviousResultDevice();
    bool retrieveResultsFromDisk();

    int64_t getResultMemoryBudget() const { return resultMemoryBudget; }
    const std::list<ResultFile>& getResultFiles() const { return resultFiles; }

protected:
    void onProgressChanged(double progress) override;

private:
    bool makeFolder(std::string& field, const char* failure, std::string& folder);
    bool failConsolidation();

    TaskwellWorker* worker = nullptr;  // not owned, set by setWorker
    int64_t resultMemoryBudget = kResultMemoryBudget;
    std::list<ResultFile> resultFiles;
    std::string resultFileFolder;
    std::string tmpWorkingFolder;
    std::shared_ptr<kx::kxIoDevice> consolidatedDevice;  // the upload, until the solver goes
};

// A fresh version-7 UUID as 32 lower-case hexadecimal digits.
std::string NewTimeOrderedUuidText();

}  // namespace tq
