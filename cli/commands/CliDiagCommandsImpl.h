#pragma once
// tq::CliDiagCommandsImpl: the operations of the diagnostics command group.

#include "cli/commands/CliDiagCommands.h"

namespace tq {

class CliDiagCommandsImpl : public CliDiagCommands {
public:
    explicit CliDiagCommandsImpl(CommandLineParser& parser) : CliDiagCommands(parser) {}
    ~CliDiagCommandsImpl() override {}

    // Exit codes: 0, 249 (a failure, logged "Fail to ..."), 250 (cancelled).
    ProcessReturnCodes DiagHttpapiAccesslogImpl(std::string& outputfolder, std::string& filebasename,
                                                std::string& datemin, bool& noauto, std::string& logfolder,
                                                bool& norecurse, int64_t& workers,
                                                const kx::kxCancelInterfaceReadOnly& cancel) override;
};

}  // namespace tq
