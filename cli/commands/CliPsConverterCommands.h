#pragma once
// tq::CliPsConverterCommands: the binding of the conversion command group ("psconverter"): convert
// (a conversion job file against a directory), version, supportedfileformats and worker (the entry
// of a conversion worker process, started by a conversion run).

#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliPsConverterCommands {
public:
    explicit CliPsConverterCommands(CommandLineParser& parser);
    virtual ~CliPsConverterCommands() {}

    virtual ProcessReturnCodes PsconverterConvertImpl(std::string& jobFile, std::string& directoryNickname,
                                                      const kx::kxCancelInterfaceReadOnly& cancel) = 0;
    virtual ProcessReturnCodes PsconverterVersionImpl() = 0;
    virtual ProcessReturnCodes PsconverterSupportedfileformatsImpl() = 0;
    virtual ProcessReturnCodes PsconverterWorkerImpl(std::string& communicationId, int64_t& maxThread,
                                                     std::string& logLevel) = 0;

    // The group's documentation table, in registration order.
    static const std::vector<binding::UsageEntry>& Usages();
    static const binding::CommandSpec& ConvertCommand();
    static const binding::CommandSpec& VersionCommand();
    static const binding::CommandSpec& SupportedfileformatsCommand();
    static const binding::CommandSpec& WorkerCommand();
};

}  // namespace tq
