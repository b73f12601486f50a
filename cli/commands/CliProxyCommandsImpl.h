#pragma once
// tq::CliProxyCommandsImpl: the operations of the proxy command group (CliServerCommands.cpp). It
// keeps nothing between commands.

#include "cli/commands/CliProxyCommands.h"

namespace tq {

class CliProxyCommandsImpl : public CliProxyCommands {
public:
    explicit CliProxyCommandsImpl(CommandLineParser& parser) : CliProxyCommands(parser) {}
    ~CliProxyCommandsImpl() override {}

    ProcessReturnCodes ProxyConfInitImpl(std::string& confFile) override;
    ProcessReturnCodes ProxyConfConsolidateImpl(std::string& confFile) override;
    ProcessReturnCodes ProxyInitImpl(std::string& confFile, int64_t& pgWaitTimeout) override;
};

}  // namespace tq
