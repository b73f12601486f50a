#include "generator/psconverter/driver/ConversionRun.h"

#include <list>
#include <memory>
#include <vector>

#include "base/ProcessReturnCodes.h"
#include "base/kxIoDeviceByteContainer.h"
#include "base/kxScopeGuard.h"
#include "generator/context/PerlanthGeneratorVersion.h"
#include "generator/psconverter/driver/ConversionLoop.h"
#include "generator/psconverter/driver/JobFile.h"
#include "generator/psconverter/driver/PsConverterCacheManager.h"
#include "gravik/jsonschema/input_documents.h"
#include "gravik/jsonschema/psconverter_input_settings.h"
#include "gravik/kxJson2Variant.h"
#include "gravik/kxXNDJsonIterator.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryWatchDog.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxUUID.h"
#include "orvane/tqLogConfiguration.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "wendrel/HttpConnectionPool.h"

namespace tq {
namespace psconverter {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using server::structure::ipc::Job;
namespace structure = server::structure;

constexpr int kDone = PRC_Success;
constexpr int kCacheFolderFailed = PRC_ConfigurationFailed;
constexpr int kWatchdog = PRC_MemoryWatchdog;
constexpr int kRejected = PRC_ParametersRejected;
constexpr int kFailed = PRC_Failed;
constexpr int kCancelled = PRC_Cancelled;
constexpr uint64_t kAdjustBytesPerWorker = 49152;

// A run setting: the settings' value, else the schema's default.
const kx::kxVariant& setting(const Map& system, const char* key) {
    const kx::kxVariant* value = system.findPath(key);
    return value != nullptr
               ? *value
               : jsonschema::psconverter_input_settings::Default((std::string("system/") + key).c_str());
}

uint64_t settingCount(const Map& system, const char* key) {
    const int64_t value = setting(system, key).toInteger();
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// The job rows of a file read whole in at most limit bytes; 0 when it is larger or does not parse.
uint64_t countJobsOfSmallFile(const std::string& path, uint64_t limit) {
    kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Read, false);
    if (!file.isOpen()) return 0;
    std::string bytes(static_cast<size_t>(limit), '\0');
    const size_t got = file.readBytes(&bytes[0], bytes.size());
    char probe = 0;
    const bool whole = file.atEnd() || file.readBytes(&probe, 1) == 0;
    file.close();
    if (!whole) return 0;
    bytes.resize(got);
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    kx::json::XNDJsonIterator rows(device, nullptr);
    uint64_t count = 0;
    const char* row = nullptr;
    size_t size = 0;
    while (rows.next(row, size)) ++count;
    return rows.hasError() || count == 0 ? 0 : count - 1;
}

// Plain http only to a loopback host: the credentials travel with every request.
bool isAcceptableDirectoryUrl(const kx::http::HttpUrl& url) {
    const std::vector<std::string>& path = url.getPathSegments();
    if (path.empty() || path.back() != "directory") return false;
    return url.mayCarryCredentials();
}

}  // namespace

RunLimits computeRunLimits(uint64_t workerCount, uint64_t threadPerWorker, uint64_t retryWorkerCount,
                           uint64_t maxRamMb, uint64_t jobCount) {
    RunLimits limits;
    limits.totalCpu = threadPerWorker * workerCount;
    uint64_t first = workerCount;
    uint64_t retry = retryWorkerCount;
    if (workerCount >= 2 && jobCount >= 1 && jobCount < workerCount) {
        first = jobCount % 65536;
        if (retry >= first) retry = 0;
    }
    const auto pass = [&limits, maxRamMb](uint64_t workers) {
        PassLimits p;
        p.workerCount = workers;
        if (workers != 0) {
            p.memoryMb = maxRamMb / workers;
            p.threads = limits.totalCpu / workers;
        }
        return p;
    };
    limits.first = pass(first);
    limits.retry = pass(retry);
    limits.jobMemoryMb = std::max(limits.first.memoryMb, limits.retry.memoryMb);
    limits.jobThreads = std::max(limits.first.threads, limits.retry.threads);
    return limits;
}

namespace {

// False (logged) when the job file cannot be opened.
bool openJobFile(kx::kxIoDeviceFileStream& jobFile, const std::string& jobFilePath) {
    if (jobFile.open(jobFilePath, kx::kxIoDevice::Read, false)) return true;
    // The device's message is "Fail to open file <path>: <reason>" (a folder: "Is a directory").
    const std::string reason = jobFile.getDeviceErrorMsg();
    KX_LOG_CRITICAL(nullptr) << (reason.empty() ? "Fail to open file " + jobFilePath : reason);
    return false;
}

// The first row of the job file, checked against the settings schema: its "system" and "log" maps
// (empty when absent). kDone, kRejected (logged) or kCancelled.
int readSettingsRow(kx::json::XNDJsonIterator& rows, const kx::kxCancelInterfaceReadOnly& cancel, Map& system,
                    Map& log) {
    const char* first = nullptr;
    size_t firstSize = 0;
    if (!rows.next(first, firstSize)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve first json of x-ndjson file " << rows.getLastError();
        return kRejected;
    }
    kx::kxVariant settingsRow;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(first, firstSize), settingsRow, error) ||
        !settingsRow.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to retrieve first row of x-ndjson : " << error;
        return kRejected;
    }
    const Map& settings = *settingsRow.toMap();
    if (!jsonschema::ValidateJsonDocument(jsonschema::PsConverterInputSettings, settings, error, &cancel)) {
        if (cancel.shouldCancel()) return kCancelled;
        KX_LOG_CRITICAL(nullptr) << "PsConverter settings is not complient with schema " << error;
        return kRejected;
    }
    const kx::kxVariant* systemValue = settings.findPath("system");
    const kx::kxVariant* logValue = settings.findPath("log");
    system = systemValue != nullptr && systemValue->isMap() ? *systemValue->toMap() : Map();
    log = logValue != nullptr && logValue->isMap() ? *logValue->toMap() : Map();
    return kDone;
}

// The generator cache folder of the settings, absolute and initialised; empty when none is set. False
// (logged) when it cannot be initialised.
bool prepareCacheFolder(const Map& system, const std::string& jobFolder, std::string& cacheFolder) {
    cacheFolder = setting(system, "generatorcachefolder").toString();
    if (cacheFolder.empty()) return true;
    cacheFolder = kx::kxDirUtils::GetAbsolutePathUtf8(cacheFolder, jobFolder);
    kx::kxDirUtils::MkpathUtf8(cacheFolder);
    uint32_t existing = 0;
    if (zq::zqGeometryPoolManager::EnsureDataSubFolderExists(cacheFolder, existing, true)) return true;
    KX_LOG_CRITICAL(nullptr) << "Fail to initialize generator cache folder " << cacheFolder;
    return false;
}

// A new folder of a unique name under the settings' temporary folder; false (logged) when it cannot
// be made.
bool makeTempFolder(const Map& system, const std::string& jobFolder, std::string& tempFolder) {
    tempFolder = kx::kxDirUtils::GetAbsolutePathUtf8(setting(system, "tempfolder").toString(), jobFolder) +
                 "/" + kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>();
    for (char& c : tempFolder) {
        if (c == '\\') c = '/';
    }
    tempFolder = kx::kxDirUtils::GetAbsolutePathUtf8(tempFolder, std::string());
    if (kx::kxDirUtils::MkpathUtf8(tempFolder)) return true;
    KX_LOG_CRITICAL(nullptr) << "Fail to create local temp folder " << tempFolder;
    return false;
}

// The settings of a run's passes.
struct PassSettings {
    std::string cacheFolder;        // absolute and initialised; empty: none
    std::string tempFolder;         // the run's own
    std::string geometryPoolId;     // never empty
    uint64_t timeLimit = 0;         // s per job, 0: none
    uint64_t resultBufferSize = 0;  // "jobresultbuffersize"
    RunLimits limits;
};

// The pool id, time limit, result buffer and the workers of the passes (fewer jobs than workers in a
// small job file adjust them). False (logged) without a geometry pool id.
bool readPassSettings(const Map& system, const std::string& jobFilePath, PassSettings& pass) {
    pass.geometryPoolId = setting(system, "geometrypoolid").toString();
    if (pass.geometryPoolId.empty()) {
        // Every upload and cache request names the pool: a run without one could only fail late.
        KX_LOG_CRITICAL(nullptr) << "missing geometrypoolid to perform cache check";
        return false;
    }
    pass.timeLimit = settingCount(system, "maxtimeperworkersec");
    const uint64_t workerCount = settingCount(system, "workercount");
    uint64_t retryWorkerCount = settingCount(system, "retryworkercount");
    if (retryWorkerCount >= workerCount) {
        KX_LOG_WARNING(nullptr)
            << "'retryworkercount' should be strictly lower than 'workercount', disabling retry step";
        retryWorkerCount = 0;
    }
    pass.resultBufferSize = settingCount(system, "jobresultbuffersize");
    uint64_t jobCount = 0;
    if (workerCount >= 2) {
        jobCount = countJobsOfSmallFile(jobFilePath, workerCount * kAdjustBytesPerWorker);
        if (jobCount >= 1 && jobCount < workerCount) {
            KX_LOG_INFO(nullptr) << "Job count is smaller than worker count, automatically adjust settings";
        }
    }
    pass.limits = computeRunLimits(workerCount, settingCount(system, "threadperworker"), retryWorkerCount,
                                   settingCount(system, "maxrammb"), jobCount);
    const int idealThreads = kx::kxSystemUtils::GetIdealThreadCount();
    if (static_cast<uint64_t>(idealThreads) < pass.limits.totalCpu) {
        KX_LOG_WARNING(nullptr)
            << "Total allowed cpu (workercount*threadperworker = " << pass.limits.totalCpu
            << ") is bigger than available CPU count (" << static_cast<int64_t>(idealThreads)
            << "), this is not recommended as it will increase probability of job timeout.";
    }
    return true;
}

kx::http::HttpConnectionParameters directoryConnectionParameters() {
    kx::http::HttpConnectionParameters parameters;
    parameters.connectTimeoutSec = 60;
    parameters.lowSpeedLimitBytesPerSec = 1;
    parameters.requestTimeoutSec = 120;
    return parameters;
}

// The two passes of a run on one connection pool and cache manager, and the run's last line.
class ConversionPasses {
public:
    explicit ConversionPasses(const kx::http::HttpUrl& url) : mUrl(url), mCacheManager(url, &mPool) {
        mPool.setDefaultConnectionParameters(directoryConnectionParameters());
    }

    // The first pass over the rows after the settings row, then the retry pass over the jobs whose
    // worker ran out of memory (none when the retry is disabled).
    int run(const std::string& programPath, const std::string& jobFolder, kx::json::XNDJsonIterator& rows,
            const PassSettings& pass, const kx::kxCancelInterfaceReadOnly& cancel) {
        const RunLimits& limits = pass.limits;
        const bool retryEnabled = limits.retry.memoryMb != 0;
        if (!retryEnabled) {
            KX_LOG_INFO(nullptr) << "Retry on out of memory error is disabled";
        }
        // Two jobs writing one result file would upload one job's result under the other's key.
        std::unique_ptr<structure::JobUnicityChecker> unicity =
            std::make_unique<structure::JobUnicityChecker>();
        std::list<Job> retryList;
        const uint64_t jobMemory = limits.jobMemoryMb, jobThreads = limits.jobThreads,
                       totalCpu = limits.totalCpu;
        structure::JobReaderContext context{
            jobFolder,      rows,       unicity,       pass.cacheFolder,    pass.tempFolder,       jobMemory,
            pass.timeLimit, jobThreads, mCacheManager, pass.geometryPoolId, pass.resultBufferSize, cancel,
            totalCpu};
        const JobSource firstSource = [&context](uint64_t requested, std::list<Job>& batch) {
            return structure::readJobBatch(context, requested, batch);
        };
        const int code =
            runConversionLoop(programPath, firstSource, retryEnabled ? &retryList : nullptr,
                              limits.first.memoryMb * 1048576, pass.timeLimit, limits.first.workerCount,
                              limits.first.threads, mPool, mUrl, pass.geometryPoolId, &cancel, &mFirst);
        if (code != kDone) return code;
        unicity.reset();
        const JobSource retrySource = [&retryList](uint64_t requested, std::list<Job>& batch) {
            return structure::handOverFailedJobs(retryList, requested, batch);
        };
        return runConversionLoop(programPath, retrySource, nullptr, limits.retry.memoryMb * 1048576,
                                 pass.timeLimit, limits.retry.workerCount, limits.retry.threads, mPool, mUrl,
                                 pass.geometryPoolId, &cancel, &mRetry);
    }

    // The run's last line: the counters of the passes' summaries, then the failures. Failed jobs
    // count those served from the cache with a failed conversion too. Not when cancelled.
    int finish(int result, const kx::kxCancelInterfaceReadOnly& cancel) const {
        if (result == kCancelled || cancel.shouldCancel()) return result;
        const uint64_t sent = mFirst.sent + mRetry.sent;
        KX_LOG_INFO(nullptr) << "PsConverter run : Processed " << mFirst.processed << " | Sent to cache "
                             << sent << " | Aborted "
                             << static_cast<int64_t>(mFirst.processed) - static_cast<int64_t>(sent)
                             << " | Failed jobs "
                             << mFirst.failedJobs + mRetry.failedJobs + mCacheManager.getFailuresServed()
                             << " | Failed source models "
                             << mFirst.failedSourceModels + mRetry.failedSourceModels;
        return result;
    }

private:
    const kx::http::HttpUrl& mUrl;  // the directory
    kx::http::HttpConnectionPool mPool;
    server::PsConverterCacheManager mCacheManager;  // on mPool
    PassOutcome mFirst, mRetry;                     // the passes' figures
};

// A completed run removes its temporary folder itself, timed.
void removeTempFolderTimed(const std::string& tempFolder) {
    const int64_t removalStart = kx::kxSystemUtils::GetTimeBaseMs();
    std::string removalError;
    if (!kx::kxDirUtils::ClearFolderUtf8(tempFolder, true, &removalError, nullptr)) {
        KX_LOG_WARNING(nullptr) << "Fail to remove temporary folder " << tempFolder;
    } else {
        KX_LOG_DEBUG("psconverter") << "Remove temporary folder in "
                                    << kx::kxStringUtils::humanizeDuration(
                                           kx::kxSystemUtils::GetTimeBaseMs() - removalStart, 1, false);
    }
}

// True when every row of the job file was read without error; else false (logged).
bool jobFileConsumed(kx::json::XNDJsonIterator& rows) {
    if (rows.hasError()) {
        KX_LOG_CRITICAL(nullptr) << "X-NDJSON iterator error : " << rows.getLastError();
        return false;
    }
    const char* left = nullptr;
    size_t leftSize = 0;
    if (rows.next(left, leftSize)) {
        KX_LOG_CRITICAL(nullptr) << "Not all jobs were consumed !!";
        return false;
    }
    return true;
}

}  // namespace

int convertStructureFile(const std::string& programPath, const std::string& jobFilePath,
                         const kx::http::HttpUrl& directoryUrl, const kx::kxCancelInterfaceReadOnly& cancel) {
    KX_LOG_INFO(nullptr) << "PsConverter start processing jobs from " << jobFilePath;
    const std::string jobFolder =
        kx::kxDirUtils::GetAbsolutePathUtf8(kx::kxDirUtils::ExtractFolder(jobFilePath), std::string());
    KX_LOG_DEBUG("psconverter") << "Load job file from " << jobFilePath;
    kx::kxIoDeviceFileStream jobFile;
    if (!openJobFile(jobFile, jobFilePath)) return kRejected;
    kx::json::XNDJsonIterator rows(jobFile, nullptr);
    Map system, log;
    const int settingsCode = readSettingsRow(rows, cancel, system, log);
    if (settingsCode != kDone) return settingsCode;

    std::unique_ptr<LokiHttpLogHandler> logHandler;
    ApplyLogConfiguration(log, std::string(), "psconverter", &logHandler, false, jobFolder);
    KX_LOG_INFO(nullptr) << "VorlanePerlanth PsConverter "
                         << PerlanthGenerator::Version::GetDescStringMajorMinorReleaseRevision(true, true);
    kx::MemoryWatchDog watchDog("PsConverter Scheduler",
                                static_cast<int64_t>(kx::kxSystemUtils::GetRamQuantityInBytes() / 1310720),
                                kWatchdog);
    KX_LOG_DEBUG("psconverter") << "Parse job file content";

    const kx::http::HttpUrl url(directoryUrl);
    if (!isAcceptableDirectoryUrl(url)) {
        KX_LOG_CRITICAL(nullptr) << "Invalid directory url, should end with /directory";
        return kRejected;
    }
    PassSettings pass;
    if (!prepareCacheFolder(system, jobFolder, pass.cacheFolder)) return kCacheFolderFailed;
    if (!makeTempFolder(system, jobFolder, pass.tempFolder)) return kRejected;
    // Every exit from here on removes the folder; a completed run removes it itself, timed.
    kx::kxScopeGuard removeTempFolder([&pass] {
        if (!kx::kxDirUtils::ClearFolderUtf8(pass.tempFolder, true, nullptr, nullptr))
            KX_LOG_WARNING(nullptr) << "Fail to remove temporary folder " << pass.tempFolder;
    });
    if (!readPassSettings(system, jobFilePath, pass)) return kRejected;

    ConversionPasses passes(url);
    const int code = passes.run(programPath, jobFolder, rows, pass, cancel);
    if (code != kDone) return passes.finish(code, cancel);
    removeTempFolder.dismiss();
    removeTempFolderTimed(pass.tempFolder);
    if (cancel.shouldCancel()) return code;
    return passes.finish(jobFileConsumed(rows) ? code : kFailed, cancel);
}

int Convert(const std::string& jobFilePath, const kx::http::HttpUrl& directoryUrl,
            const kx::kxCancelInterfaceReadOnly& cancel) {
    // The worker processes run this very program: its own path, not the name it was called by.
    std::string program = kx::kxSystemUtils::GetProgramPath();
    if (program.empty()) {
        std::list<std::string> arguments;
        if (kx::kxSystemUtils::ExtractCommandLineUtf8(arguments) && !arguments.empty())
            program = arguments.front();
    }
    return convertStructureFile(program, jobFilePath, directoryUrl, cancel);
}

}  // namespace psconverter
}  // namespace tq
