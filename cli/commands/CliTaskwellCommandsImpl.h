#pragma once
// tq::CliTaskwellCommandsImpl: the operations of the job service command group.

#include "cli/commands/CliTaskwellCommands.h"

namespace tq {

namespace cli {
// "/usr/share/vorlane-perlanth-cli/resources".
std::string GetDefaultResourcesFolder();
// Hands the configuration's "taskwell/rendererpluginfolder" (when set) to the plug-in loader.
void ApplyTaskwellPluginFolderSetting();
}  // namespace cli

class CliTaskwellCommandsImpl : public CliTaskwellCommands {
public:
    explicit CliTaskwellCommandsImpl(CommandLineParser& parser) : CliTaskwellCommands(parser) {}
    ~CliTaskwellCommandsImpl() override {}

    // Loads the plug-in (from the configuration's "taskwell/rendererpluginfolder" when set), then runs
    // one job: 0 when processJob succeeded, 232 without credentials, 249 otherwise.
    ProcessReturnCodes TaskwellWorkerImpl(std::string& directoryNickname, int64_t& cpuCount,
                                          int64_t& memoryLimitMb, int64_t& maxTimeSec,
                                          std::string& openGLProvider, std::string& tmpFolder,
                                          std::string& jobId, const std::string*& dumpFolder,
                                          bool& rasterDumpTiles, bool& rasterDumpFrames,
                                          bool& rasterLogVisibility, bool& vectoDump,
                                          const kx::kxCancelInterfaceReadOnly& cancel) override;
};

}  // namespace tq
