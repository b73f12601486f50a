#include "cli/docindex/DocIndexerCommand.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/ProcessReturnCodes.h"
#include "cli/docindex/DocIndexerApiMainImpl.h"
#include "cli/docindex/RequestHandlerDocIndexer.h"
#include "httpserver/HttpServer.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq {

DocIndexerParameters& GetDocIndexerParameters() {
    static DocIndexerParameters sParameters;
    return sParameters;
}

namespace {

RequestHandlerDocIndexer* sFirstRequestHandler = nullptr;  // owner of the store while the server runs
std::string sConfigurationPath;                            // tool configuration file of the run

// Watches the resident memory and, with closeWithParent, the parent process; cancels the server when
// the memory passes the limit or the parent is gone.
class DocIndexerMonitor {
public:
    DocIndexerMonitor(kx::kxCancelInterface& stop, uint64_t limitMb, bool watchParent)
        : mStop(stop),
          mLimitBytes(limitMb << 20),
          mWatchParent(watchParent),
          mParent(::getppid()),
          mThread([this] { run(); }) {}
    ~DocIndexerMonitor() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQuit = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    bool tripped() const { return mTripped.load(); }

private:
    static uint64_t residentBytes() {
        std::ifstream statm("/proc/self/statm");
        uint64_t size = 0, resident = 0;
        statm >> size >> resident;
        return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    }

    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mQuit) {
            mWake.wait_for(lock, std::chrono::milliseconds(250));
            if (mQuit) break;
            if (mLimitBytes > 0 && residentBytes() > mLimitBytes) {
                KX_LOG_CRITICAL(nullptr) << "Memory watchdog DocIndexer: resident memory above "
                                         << (mLimitBytes >> 20) << " MiB, stopping";
                mTripped = true;
                mStop.cancel();
                break;
            }
            if (mWatchParent && ::getppid() != mParent) {
                KX_LOG_INFO(nullptr) << "Parent process is gone, stopping DocIndexer";
                mStop.cancel();
                break;
            }
        }
    }

    kx::kxCancelInterface& mStop;       // the server's stop interface
    const uint64_t mLimitBytes;         // resident memory limit, 0: none
    const bool mWatchParent;            // stop when the parent process ends
    const pid_t mParent;                // parent at start
    std::mutex mMutex;                  // guards mQuit
    std::condition_variable mWake;      // wakes the thread to quit
    bool mQuit = false;                 // the monitor is being destroyed
    std::atomic<bool> mTripped{false};  // the memory limit stopped the server
    std::thread mThread;                // last member: starts once the others are set
};

bool readApiKey(const DocIndexerCommandOptions& options, std::string& key) {
    key.clear();
    if (!options.apiKeyFile.empty()) {
        std::ifstream in(options.apiKeyFile);
        if (!in) {
            KX_LOG_CRITICAL(nullptr) << "Fail to read api key file " << options.apiKeyFile;
            return false;
        }
        std::getline(in, key);
        key = kx::kxStringUtils::trim(key);
        if (key.empty()) {
            KX_LOG_CRITICAL(nullptr) << "Fail to read api key file " << options.apiKeyFile << ": it is empty";
            return false;
        }
        return true;
    }
    const char* env = std::getenv(kApiKeyEnvironment);
    if (env != nullptr) key = kx::kxStringUtils::trim(env);
    return true;
}

}  // namespace

uint64_t DocIndexerWatchdogLimitMb() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const uint64_t totalMb = (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20;
    return totalMb * 8 / 10;
}

void ForgetDocIndexerFirstRequestHandler(const RequestHandlerInterface* handler) {
    if (sFirstRequestHandler == handler) sFirstRequestHandler = nullptr;
}

RequestHandlerInterface* createDocIndexerRequestHandler(const kx::kxCancelInterfaceReadOnly& cancel) {
    if (sFirstRequestHandler != nullptr) {
        auto* copy = new RequestHandlerDocIndexer(*sFirstRequestHandler);
        copy->setupRouteHandlers();
        return copy;
    }
    auto* first = new RequestHandlerDocIndexer(sConfigurationPath, true, GetDocIndexerParameters(), cancel);
    sFirstRequestHandler = first;
    if (first->loadConfiguration() && first->isConfigured()) {
        first->setupRouteHandlers();
        return first;
    }
    delete first;
    sFirstRequestHandler = nullptr;
    return nullptr;
}

int RunDocIndexerServer(const DocIndexerCommandOptions& options,
                        const kx::kxCancelInterfaceReadOnly& cancel) {
    if (options.listeningPort < 1025 || options.listeningPort > 65535) return PRC_InvalidArguments;
    if (!options.logFile.empty() && kx::kxLog::msInstance != nullptr) {
        std::string error;
        if (!kx::kxLog::msInstance->installFileHandlerUtf8(options.logFile, &error)) {
            KX_LOG_WARNING(nullptr) << "Fail to install log file " << options.logFile << " " << error;
        }
    }
    // The stop interface: the command's cancellation, the shutdown route and the monitor.
    kx::kxCancelInterfaceProxy stop(nullptr, &cancel);

    DocIndexerParameters& parameters = GetDocIndexerParameters();
    parameters = DocIndexerParameters();
    parameters.compress = options.compress;
    parameters.validate = options.validate;
    parameters.cleanup = options.cleanup;
    parameters.swapFolder = options.swapFolder;
    parameters.memoryBudget = static_cast<uint64_t>(options.memoryBeforeSwapMb) << 20;
    parameters.dumpIn = options.hasDumpIn ? options.dumpIn : std::string();
    parameters.dumpOut = options.hasDumpOut ? options.dumpOut : std::string();
    if (options.dumpFormat == "_index") {
        parameters.dumpFormat = 0;
    } else if (options.dumpFormat == "dataonly") {
        parameters.dumpFormat = 1;
    } else if (options.dumpFormat == "folder") {
        parameters.dumpFormat = 2;
    } else {
        return PRC_InvalidDumpFormat;
    }
    parameters.stop = &stop;
    parameters.httpCompress = options.httpCompress;
    sConfigurationPath = options.configurationPath;

    HttpServerSettings settings;
    settings.listenAddress = options.listenAddress;
    if (!readApiKey(options, settings.credential)) return PRC_Failed;

    KX_LOG_INFO(nullptr) << "VorlanePerlanth DocIndexer " << DocIndexerBackendVersion()
                         << " (PID: " << static_cast<long>(::getpid()) << ")";
    int exitCode = PRC_Success;
    {
        DocIndexerMonitor monitor(stop, DocIndexerWatchdogLimitMb(), options.closeWithParent);
        std::string error;
        const bool ok =
            HttpServerFactory::RunServer(static_cast<uint16_t>(options.listeningPort), settings, nullptr,
                                         nullptr, &createDocIndexerRequestHandler, stop, &error);
        exitCode = monitor.tripped() ? PRC_MemoryWatchdog : (ok ? PRC_Success : PRC_Failed);
    }
    sFirstRequestHandler = nullptr;
    parameters.stop = nullptr;
    return exitCode;
}

}  // namespace tq
