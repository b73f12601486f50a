#pragma once
// tq::CliTaskwellCommands: the binding of the job service command group. Today it holds the worker
// command ("taskwell/worker", the entry of one job worker process); the solver command joins with its
// operation.

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliTaskwellCommands {
public:
    explicit CliTaskwellCommands(CommandLineParser& parser);
    virtual ~CliTaskwellCommands() {}

    // dumpFolder is null without --dumpfolder.
    virtual ProcessReturnCodes TaskwellWorkerImpl(std::string& directoryNickname, int64_t& cpuCount,
                                                  int64_t& memoryLimitMb, int64_t& maxTimeSec,
                                                  std::string& openGLProvider, std::string& tmpFolder,
                                                  std::string& jobId, const std::string*& dumpFolder,
                                                  bool& rasterDumpTiles, bool& rasterDumpFrames,
                                                  bool& rasterLogVisibility, bool& vectoDump,
                                                  const kx::kxCancelInterfaceReadOnly& cancel) = 0;

    static const std::vector<binding::UsageEntry>& Usages();
    static const binding::CommandSpec& WorkerCommand();
    // A job id names a folder and a URL segment: letters, digits, '-' and '_', not starting with '-'.
    static bool IsAcceptableJobId(const std::string& jobId);
};

}  // namespace tq
