#include "cli/commands/CliTaskwellCommandsImpl.h"

#include <chrono>
#include <limits>
#include <thread>

#include "cli/core/CliConfFile.h"
#include "cli/core/DirectoryCredentials.h"
#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellScheduler.h"
#include "jobs/TaskwellWorker.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "orvane/tqDirectoryEventFeedListener.h"
#include "orvane/tqServiceConfiguration.h"

namespace tq {

namespace cli {
std::string GetDefaultResourcesFolder() { return "/usr/share/vorlane-perlanth-cli/resources"; }
}  // namespace cli

namespace {

// The "taskwell" settings of the tool's configuration (deciphered when ciphered).
struct TaskwellSettings {
    std::string pluginFolder;
    std::string passPhrase;
    std::string saltSuffix;
    kx::kxVariant::kxVariantMapImpl schedulerTimings;  // "schedulertimings", empty when absent
};

TaskwellSettings loadTaskwellSettings() {
    TaskwellSettings settings;
    cli::Configuration configuration;
    if (!configuration.loadFromFile(cli::GetLoadedConfFilePath(),
                                    ServiceConfigurationBase::LoadMode_AcceptMissing)) {
        return settings;
    }
    const kx::kxVariant* section = configuration.getConfReader().findPath("taskwell");
    if (section == nullptr || !section->isMap()) return settings;
    settings.pluginFolder = section->toMap()->textAt("rendererpluginfolder");
    settings.passPhrase = section->toMap()->textAt("proxyapikeypassphrase");
    settings.saltSuffix = section->toMap()->textAt("proxyapikeysaltsuffix");
    auto timings = section->toMap()->find("schedulertimings");
    if (timings != section->toMap()->end() && timings->second.isMap()) {
        settings.schedulerTimings = *timings->second.toMap();
    }
    return settings;
}

}  // namespace

void cli::ApplyTaskwellPluginFolderSetting() {
    SetTaskwellGLPluginFolder(loadTaskwellSettings().pluginFolder);
}

namespace {

// The value of key in milliseconds, or fallback when absent or not a positive integer.
int64_t timing(const kx::kxVariant::kxVariantMapImpl& timings, const char* key, int64_t fallback) {
    auto found = timings.find(key);
    return found != timings.end() && found->second.isInteger() && found->second.toInteger() > 0
               ? found->second.toInteger()
               : fallback;
}

// The --jobtypes pieces, last to first; false (after the log line) at the first one naming no type.
bool parseJobTypes(const std::string& text, std::set<TaskwellType>& types) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        TaskwellType type = TaskwellType_None;
        if (!TaskwellTypeFromString(*piece, type)) {
            KX_LOG_CRITICAL(nullptr) << "Invalid taskwell type value : " << *piece;
            return false;
        }
        types.insert(type);
    }
    return true;
}

}  // namespace

void CliTaskwellCommandsImpl::BuildWorkerCommand(const std::string& programPath, const std::string& nickname,
                                                 const std::string& tmpFolder,
                                                 const std::string& openGLProvider, const std::string& jobId,
                                                 int64_t cpuCount, int64_t maxMemoryMB, int64_t maxTimeSec,
                                                 std::string& executable,
                                                 std::vector<std::string>& arguments) {
    // The bounds of the worker command: a job it would refuse is not started at all.
    const bool accepted = cpuCount >= 1 && cpuCount <= 16 && maxMemoryMB >= 256 && maxMemoryMB <= 32768 &&
                          maxTimeSec >= 10 && maxTimeSec <= 43200 && jobId.size() == 32 &&
                          CliTaskwellCommands::IsAcceptableJobId(jobId);
    if (!accepted) return;
    executable = programPath;
    arguments.insert(arguments.end(),
                     {"taskwell", "worker", nickname, kx::kxStringUtils::fromInt64(cpuCount, 1),
                      kx::kxStringUtils::fromInt64(maxMemoryMB, 1),
                      kx::kxStringUtils::fromInt64(maxTimeSec, 1), openGLProvider, tmpFolder, jobId});
}

ProcessReturnCodes CliTaskwellCommandsImpl::TaskwellSolverImpl(std::string& directoryNickname,
                                                               std::string& tmpFolder, int64_t& maxMemoryMb,
                                                               int64_t& maxCpu, std::string& jobTypes,
                                                               std::string& openGLProvider,
                                                               const kx::kxCancelInterfaceReadOnly& cancel) {
    TaskwellScheduler::Parameters parameters;
    if (!cli::LoadDirectoryCredentials(directoryNickname, parameters.backendUrl, HSS_JobService)) {
        return PRC_NoCredentials;
    }
    parameters.maxMemoryMB = static_cast<uint64_t>(maxMemoryMb);
    parameters.maxCpu = static_cast<uint64_t>(maxCpu);
    if (parameters.maxCpu == 0)
        parameters.maxCpu = static_cast<uint64_t>(kx::kxSystemUtils::GetIdealThreadCount());
    if (parameters.maxMemoryMB == 0) {
        parameters.maxMemoryMB =
            static_cast<uint64_t>(static_cast<double>(kx::kxSystemUtils::GetRamQuantityInBytes()) * 0.8) >>
            20;
    }
    parameters.displayName = kx::kxSystemUtils::GetLocalComputerName();
    const TaskwellSettings settings = loadTaskwellSettings();
    SetTaskwellGLPluginFolder(settings.pluginFolder);
    loadTaskwellGLImplementation(OpenGLProviderFromString(openGLProvider), cli::GetDefaultResourcesFolder(),
                                 Solver);
    if (!jobTypes.empty() && !parseJobTypes(jobTypes, parameters.supportedJobTypes)) return PRC_InvalidValue;

    // The worker children run this very program (/proc/self/exe), whatever path started it.
    const std::string programPath = kx::kxSystemUtils::GetProgramPath();
    const kx::kxVariant::kxVariantMapImpl& timings = settings.schedulerTimings;
    TaskwellScheduler::Timings schedulerTimings;
    schedulerTimings.watchIntervalMs = timing(timings, "watchintervalms", schedulerTimings.watchIntervalMs);
    schedulerTimings.cancelKillDelayMs = timing(timings, "canceldelayms", schedulerTimings.cancelKillDelayMs);
    schedulerTimings.softLimitMs = timing(timings, "softlimitms", schedulerTimings.softLimitMs);
    schedulerTimings.heartbeatIntervalMs =
        timing(timings, "heartbeatintervalms", schedulerTimings.heartbeatIntervalMs);
    schedulerTimings.pickIntervalMs = timing(timings, "pickintervalms", schedulerTimings.pickIntervalMs);
    schedulerTimings.stopGraceMs = timing(timings, "stopgracems", schedulerTimings.stopGraceMs);
    const int64_t registrationLimitMs = timing(timings, "registrationlimitms", 60000);
    const int64_t registrationRetryMs = timing(timings, "registrationretryms", 5000);

    kx::http::HttpConnectionPool pool;
    tqDirectoryEventFeedListener eventFeed(parameters.backendUrl,
                                           {tqDirectoryEventFeedListener::GetEventTypeTaskwell()});
    TaskwellScheduler scheduler(
        parameters, pool, eventFeed,
        [&programPath, &directoryNickname, &tmpFolder, &openGLProvider](
            const std::string& jobId, int64_t cpu, int64_t memory, int64_t time, std::string& executable,
            std::vector<std::string>& arguments) {
            BuildWorkerCommand(programPath, directoryNickname, tmpFolder, openGLProvider, jobId, cpu, memory,
                               time, executable, arguments);
        },
        &cancel);
    scheduler.setTimings(schedulerTimings);
    // It still registers and serves, offering nothing (the loader has logged why).
    if (scheduler.getSupportedJobTypeNames().empty()) {
        KX_LOG_WARNING(nullptr)
            << "This solver offers no job type (the job renderer plug-in registered no solver"
            << (jobTypes.empty() ? "" : " of --jobtypes") << "): it will take no job";
    }

    constexpr int64_t kNoReading = std::numeric_limits<int64_t>::min();
    const int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
    bool firstFailure = true;
    for (;;) {
        bool fatal = false;
        std::string error;
        if (scheduler.startScheduler(fatal, error)) break;
        if (cancel.shouldCancel()) return PRC_Cancelled;
        if (t0 == kNoReading || kx::kxSystemUtils::GetTimeBaseMs() - t0 > registrationLimitMs) {
            error += ", abort attempts";
            fatal = true;
        }
        // error begins with "Fail to register solver " already.
        if (fatal || firstFailure) KX_LOG_CRITICAL(nullptr) << error;
        if (fatal) return PRC_Failed;
        const int64_t t1 = kx::kxSystemUtils::GetTimeBaseMs();
        while (t1 != kNoReading && kx::kxSystemUtils::GetTimeBaseMs() - t1 <= registrationRetryMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (cancel.shouldCancel()) return PRC_Cancelled;
        }
        firstFailure = false;
    }
    // A stop signal is seen within 50 ms (the scripts that stop a solver wait for it).
    while (!cancel.shouldCancel()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return PRC_Success;
}

ProcessReturnCodes CliTaskwellCommandsImpl::TaskwellWorkerImpl(
    std::string& directoryNickname, int64_t& cpuCount, int64_t& memoryLimitMb, int64_t& maxTimeSec,
    std::string& openGLProvider, std::string& tmpFolder, std::string& jobId, const std::string*& dumpFolder,
    bool& rasterDumpTiles, bool& rasterDumpFrames, bool& rasterLogVisibility, bool& vectoDump,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    const TaskwellSettings settings = loadTaskwellSettings();
    SetTaskwellGLPluginFolder(settings.pluginFolder);
    loadTaskwellGLImplementation(OpenGLProviderFromString(openGLProvider), cli::GetDefaultResourcesFolder(),
                                 Worker);
    kx::http::HttpUrl url;
    if (!cli::LoadDirectoryCredentials(directoryNickname, url, HSS_JobService)) return PRC_NoCredentials;
    WorkerDebugOptions debugOptions;
    if (dumpFolder != nullptr) {
        if (rasterDumpFrames) debugOptions.addDebugMode(RasterDumpFrames);
        if (rasterDumpTiles) debugOptions.addDebugMode(RasterDumpTiles);
        debugOptions.setDumpFolder(*dumpFolder);
    }
    if (rasterLogVisibility) debugOptions.addDebugMode(RasterLogVisibility);
    if (vectoDump) debugOptions.addDebugMode(VectoDump);
    bool processed = false;
    bool unreported = false;
    {
        TaskwellWorker worker(url, jobId, static_cast<uint64_t>(cpuCount),
                              static_cast<uint64_t>(memoryLimitMb), static_cast<uint64_t>(maxTimeSec),
                              tmpFolder, debugOptions, &cancel, 0);
        worker.setProxyApiKeySecrets(settings.passPhrase, settings.saltSuffix);
        processed = worker.processJob();
        unreported = processed && worker.stoppedBeforeReporting();
    }
    // A job stopped by a signal before its outcome was reported is not done: the solver hands it back
    // (0 would tell it the outcome is with the directory).
    if (unreported) return PRC_Cancelled;
    return processed ? PRC_Success : PRC_Failed;
}

}  // namespace tq
