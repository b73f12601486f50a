#include "cli/commands/CliTaskwellCommandsImpl.h"

#include "base/kxLogObject.h"
#include "cli/core/CliConfFile.h"
#include "cli/core/DirectoryCredentials.h"
#include "jobs/TaskwellGLLoader.h"
#include "jobs/TaskwellWorker.h"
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
    auto text = [section](const char* key) {
        auto found = section->toMap()->find(key);
        return found != section->toMap()->end() && found->second.isString() ? found->second.toString()
                                                                            : std::string();
    };
    settings.pluginFolder = text("rendererpluginfolder");
    settings.passPhrase = text("proxyapikeypassphrase");
    settings.saltSuffix = text("proxyapikeysaltsuffix");
    return settings;
}

}  // namespace

void cli::ApplyTaskwellPluginFolderSetting() {
    SetTaskwellGLPluginFolder(loadTaskwellSettings().pluginFolder);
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
    {
        TaskwellWorker worker(url, jobId, static_cast<uint64_t>(cpuCount),
                              static_cast<uint64_t>(memoryLimitMb), static_cast<uint64_t>(maxTimeSec),
                              tmpFolder, debugOptions, &cancel, 0);
        worker.setProxyApiKeySecrets(settings.passPhrase, settings.saltSuffix);
        processed = worker.processJob();
    }
    return processed ? PRC_Success : PRC_Failed;
}

}  // namespace tq
