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

    // Registers the machine as a job solver (retrying for 60 s) and serves until cancelled: 0 when
    // cancelled after the registration, 232 without credentials, 245 for a --jobtypes piece that
    // names no type, 249 when the registration failed for good, 250 when cancelled before it
    // succeeded. The configuration's "taskwell"/"schedulertimings" object may shorten the periods
    // (tests): "registrationlimitms", "registrationretryms", "watchintervalms", "canceldelayms",
    // "softlimitms", "heartbeatintervalms", "pickintervalms".
    ProcessReturnCodes TaskwellSolverImpl(std::string& directoryNickname, std::string& tmpFolder,
                                          int64_t& maxMemoryMb, int64_t& maxCpu, std::string& jobTypes,
                                          std::string& openGLProvider,
                                          const kx::kxCancelInterfaceReadOnly& cancel) override;

    // The worker command line of one job (after the absolute executable path): "taskwell", "worker",
    // the nickname, the CPU count, memory and time limits, the provider, the temporary folder and the
    // job id. executable stays empty (the job is not started) when the values fall outside what the
    // worker command accepts.
    static void BuildWorkerCommand(const std::string& programPath, const std::string& nickname,
                                   const std::string& tmpFolder, const std::string& openGLProvider,
                                   const std::string& jobId, int64_t cpuCount, int64_t maxMemoryMB,
                                   int64_t maxTimeSec, std::string& executable,
                                   std::vector<std::string>& arguments);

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
