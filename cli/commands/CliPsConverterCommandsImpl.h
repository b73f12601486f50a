#pragma once
// tq::CliPsConverterCommandsImpl: the operations of the conversion command group.

#include <set>
#include <string>

#include "cli/commands/CliPsConverterCommands.h"

namespace tq {

class CliPsConverterCommandsImpl : public CliPsConverterCommands {
public:
    explicit CliPsConverterCommandsImpl(CommandLineParser& parser) : CliPsConverterCommands(parser) {}
    ~CliPsConverterCommandsImpl() override {}

    ProcessReturnCodes PsconverterConvertImpl(std::string& jobFile, std::string& directoryNickname,
                                              const kx::kxCancelInterfaceReadOnly& cancel) override;
    ProcessReturnCodes PsconverterVersionImpl() override;
    ProcessReturnCodes PsconverterSupportedfileformatsImpl() override;
    ProcessReturnCodes PsconverterWorkerImpl(std::string& communicationId, int64_t& maxThread,
                                             std::string& logLevel) override;
};

}  // namespace tq
