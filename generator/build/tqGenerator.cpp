#include "generator/build/tqGenerator.h"

#include <exception>

#include "base/ProcessReturnCodes.h"
#include "generator/context/GenerationUtils.h"
#include "generator/context/PerlanthGeneratorVersion.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {

namespace {

kx::impl::LibInitCounter sInitCounter("zqgenerator", true);

bool debugMode() { return kx::kxLog::IsInstanceEnabled(kx::kxLogDebug); }
bool perfLines() { return debugMode() || kx::kxLog::msInstance == nullptr; }

}  // namespace

// The streaming, mesh and simplification layers of this tree keep no global state to start.
void initializePerlanthGenerator() { sInitCounter.incrementInitCounter(); }
void terminatePerlanthGenerator() { sInitCounter.decrementInitCounter(); }

namespace server {

int tqGenerator::BuildUtf8(const BackendParametersParser& parser,
                           const kx::kxCancelInterfaceReadOnly& cancel) {
    KX_LOG_INFO(nullptr) << "VorlanePerlanth Generator "
                         << PerlanthGenerator::Version::GetDescStringMajorMinorReleaseRevision(true, true);
    const bool debug = debugMode();
    GenerationUtils context(parser);
    if (debug) context.cpuRamWatcher.startWatching(250, 1, 10000, 64000);
    int code = PRC_Success;
    bool registered = false;
    if (!context.clearWorkingFolders(false)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to prepare generation folders";
        code = PRC_Failed;
    } else if (!context.downloadProjectProperties()) {
        code = PRC_Failed;
    } else {
        KX_LOG_INFO(nullptr) << "Registering build " << parser.buildId << " to directory "
                             << parser.directoryUrl.toDisplayableUrl();
        if (!context.registerBuild(cancel)) {
            code = PRC_Failed;
        } else {
            registered = true;
            try {
                kx::kxProgressNotifierGroupCloser closer;
                context.getProgressUpdater()->beginStepGroupWeights({1, 5, 12, 5, 0.1}, 1.0, &closer);
                code = runGeneration(context) ? PRC_Success : PRC_Failed;
                context.cpuRamWatcher.stampReference("Exiting");
            } catch (const std::exception& error) {
                KX_LOG_CRITICAL(nullptr) << "Build process exception : " << error.what();
                code = PRC_Failed;
            } catch (...) {
                KX_LOG_CRITICAL(nullptr) << "Build process unknown exception";
                code = PRC_Failed;
            }
        }
    }
    if (context.cpuRamWatcher.isWatching()) {
        context.cpuRamWatcher.stopWatching();
        if (perfLines()) {
            KX_LOG_DEBUG("perf") << "\n" << context.cpuRamWatcher.getUsageAsAsciiTable();
        }
    }
    tq::directory::BuildStatusProgressUpdater* updater = context.getDirectoryUpdater();
    if (registered) {
        if (!updater->shouldCancel()) {
            kx::kxLogObject(kx::kxLogInfo, nullptr, kx::kxLog::msInstance, nullptr, true)
                << "###### Uploading all current log files to the directory...";
            if (context.uploadBuildLogs(*updater)) {
                KX_LOG_INFO(nullptr)
                    << "###### Log uploaded, subsequent lines will be missing from the directory build logs";
            }
            if (code != PRC_Success) {
                updater->endProcessing(false, kx::kxVariant::kxVariantMapImpl(), "Generation failed");
            } else if (!updater->endProcessing(true, context.buildProperties, "")) {
                code = PRC_Failed;
            }
        } else {
            updater->endProcessing(false, kx::kxVariant::kxVariantMapImpl(), "Generation canceled");
            code = PRC_Cancelled;
        }
    }
    const bool canceledByDirectory = updater != nullptr && updater->isCanceledRequestedByDirectory();
    if (!canceledByDirectory && debug) {
        KX_LOG_INFO(nullptr)
            << "Build was not canceled by directory, keeping temporary files for debug purposes.";
    } else {
        const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
        context.clearWorkingFolders(true);
        if (perfLines()) {
            KX_LOG_DEBUG("perf") << "Remove temporary files in "
                                 << kx::kxStringUtils::humanizeDuration(
                                        kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false);
        }
    }
    return code;
}

}  // namespace server
}  // namespace tq
