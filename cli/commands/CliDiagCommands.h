#pragma once
// tq::CliDiagCommands: the binding of the diagnostics command group ("diag/httpapi/accesslog").

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliDiagCommands {
public:
    explicit CliDiagCommands(CommandLineParser& parser);
    virtual ~CliDiagCommands() {}

    virtual ProcessReturnCodes DiagHttpapiAccesslogImpl(std::string& outputfolder, std::string& filebasename,
                                                        std::string& datemin, bool& noauto,
                                                        std::string& logfolder, bool& norecurse,
                                                        int64_t& workers,
                                                        const kx::kxCancelInterfaceReadOnly& cancel) = 0;

    static const std::vector<binding::UsageEntry>& Usages();
    static const binding::CommandSpec& AccesslogCommand();
};

}  // namespace tq
