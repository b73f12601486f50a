/*
 * Gives job solvers their common groundwork: temporary cache folders, a working set solver bound
 * to the job's proxy, and the download of build static files into a target folder. The last two
 * take their URLs from the current JobInfo, so it must be filled before they are called, and they
 * share one connection pool. Each step returns false when it cannot go on. The two init methods
 * then leave an error message on the solver, while the download reports to the log.
 */
#include "jobs/solvers/SolverCommonImplementation.h"

#include <atomic>

#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpHelpers.h"

namespace tq {
namespace solvers {

// The watcher is a raw pointer set by solveJob, null unless debug logging was on, and it must
// still be alive here. The two stamps frame the release so that its effect on memory can be read
// between them.
SolverCommonImplementation::~SolverCommonImplementation() {
    if (memoryAndCpuWatcher != nullptr) {
        memoryAndCpuWatcher->stampReference("SolverCommonImplementation : start memory release");
    }
    connectionPool.releaseAllConnections();
    workingSetSolver.reset();
    if (memoryAndCpuWatcher != nullptr)
        memoryAndCpuWatcher->stampReference("SolverCommonImplementation : memory released");
}

bool SolverCommonImplementation::initTemporaryFolderStructure() {
    std::string folder;
    if (!getTmpWorkingFolder(folder)) {
        setSolverErrorMessage(FailToAllocateResources,
                              "Failed to create a global temporary working folder: " + folder);
        return false;
    }
    // The member is set before the folder is made, so after a failure it still holds the path that
    // was tried.
    cacheFolder = kx::kxDirUtils::JoinPath(folder, "cache");
    if (!kx::kxDirUtils::MkpathUtf8(cacheFolder)) {
        setSolverErrorMessage(FailToAllocateResources,
                              "Failed to create a temporary cache folder: " + cacheFolder);
        return false;
    }
    geometricCacheFolder = kx::kxDirUtils::JoinPath(folder, "geom_cache");
    if (!kx::kxDirUtils::MkpathUtf8(geometricCacheFolder)) {
        setSolverErrorMessage(FailToAllocateResources,
                              "Failed to create a temporary geometric cache folder: " + geometricCacheFolder);
        return false;
    }
    return true;
}

// Replaces any earlier working set solver. readDataSession sets the proxy URL only for a job that
// has a data session, so it is tested before being dereferenced.
bool SolverCommonImplementation::initWorkingSetSolver(const InstanceIdToGeomIdCache& cache) {
    const TaskwellWorker::JobInfo& job = getJobInfo();
    if (!job.proxyBackendUrl) {
        setSolverErrorMessage(ProcessingError, "Job without proxy backend URL");
        return false;
    }
    workingSetSolver.reset(
        new WorkingSetSolver(connectionPool, *job.proxyBackendUrl, job.dataSessionId, cache));
    return true;
}

bool SolverCommonImplementation::downloadStaticFiles(const std::string& targetFolder,
                                                     std::vector<std::string> fileNames) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    const TaskwellWorker::JobInfo& job = getJobInfo();
    const std::string jobId = job.jobId;
    if (!job.dataSessionBackendUrl) {
        KX_LOG_CRITICAL(nullptr) << "[job " << jobId << "] Failed to retrieve build static files without a "
                                 << "data session backend URL";
        return false;
    }
    const kx::kxVariant::kxVariantMapImpl& claims = job.dataSessionTokenContentMap;
    // A copy, so that the segments pushed below do not end up in the job's own URL.
    kx::http::HttpUrl base = *job.dataSessionBackendUrl;
    base.pushEncodedPath("api/geometrypool");
    base.pushNonEncodedPath(claims.textAt("geometrypoolid"));
    base.pushEncodedPath("build");
    base.pushNonEncodedPath(claims.textAt("buildid"));
    base.pushEncodedPath("filteredstaticfile");
    base.pushNonEncodedPath(claims.textAt("builddatagrantedrightsid"));
    // Shared by download calls that may run at the same time; it lets the code after Map tell a
    // failed file from a cancellation.
    std::atomic<bool> fileFailed{false};
    kx::http::HttpConnectionPool& pool = connectionPool;
    auto download = [&](const std::string& name, kx::kxProgressNotifierInterface& notifier) {
        kx::http::HttpUrl url = base;
        url.pushNonEncodedPath(name);
        kx::http::HttpConnectionParameters parameters;
        parameters.lowSpeedLimitBytesPerSec = 1;
        parameters.requestTimeoutSec = 120;
        kx::http::HttpConnectionLocker connection(pool, url);
        // The name confandstaticinfo is stored as confandstaticinfo.json; another name, such as
        // abc, is stored as abc.bin.
        const std::string path = targetFolder + "/" + name + (name == "confandstaticinfo" ? ".json" : ".bin");
        kx::kxDirUtils::RemoveFileUtf8(path);
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        bool done = false;
        std::string reason;
        if (!file.isOpen()) {
            reason = file.getDeviceErrorMsg();
        } else {
            kx::http::HttpResult result(&file);
            // Ties the request to the notifier, so the cancel() made for one failed file can also
            // stop transfers still under way.
            const kx::kxCancelInterfaceProxyReadOnly cancel(&notifier);
            done =
                kx::http::HttpHelpers::HttpGet(connection, url, &result, &parameters, nullptr, &cancel, 200);
            reason = connection->getLastErrorMsg();
        }
        if (!done) {
            KX_LOG_CRITICAL(nullptr) << "[job " << jobId << "] Failed to retrieve build static files "
                                     << reason;
            fileFailed.store(true);
            notifier.cancel();
        }
    };
    const bool completed = kx::concurrent::Map(fileNames, download, 1, nullptr, this);
    // A failed file has already logged its reason, so this exit stays silent. The next test asks
    // shouldCancel() even after a complete download, so a late cancellation still gives false.
    if (!completed && fileFailed.load()) return false;
    if (!completed || shouldCancel()) {
        KX_LOG_INFO("taskwell") << "[job " << jobId << "] Download build static files canceled after "
                                << kx::kxStringUtils::humanizeDuration(
                                       kx::kxSystemUtils::GetTimeBaseMs() - start, 1, true);
        return false;
    }
    KX_LOG_INFO("taskwell") << "[job " << jobId << "] Downloaded build static files in "
                            << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start,
                                                                   1, true);
    return true;
}

}  // namespace solvers
}  // namespace tq
