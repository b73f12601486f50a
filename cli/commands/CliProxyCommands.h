#pragma once
// tq::CliProxyCommands: the binding of the proxy command group: a proxy server's configuration file
// and its administration database. Its constructor registers the documentation and the command
// lines; each handler checks its arguments and calls one operation.

#include <string>
#include <vector>

#include "cli/commands/CommandBinding.h"
#include "cli/commands/CommandLineParser.h"

namespace tq {

class CliProxyCommands {
public:
    explicit CliProxyCommands(CommandLineParser& parser);
    virtual ~CliProxyCommands() {}

    virtual ProcessReturnCodes ProxyConfInitImpl(std::string& confFile) = 0;
    virtual ProcessReturnCodes ProxyConfConsolidateImpl(std::string& confFile) = 0;
    virtual ProcessReturnCodes ProxyInitImpl(std::string& confFile, int64_t& pgWaitTimeout) = 0;

    // The group's documentation table, in registration order.
    static const std::vector<binding::UsageEntry>& Usages();
};

}  // namespace tq
