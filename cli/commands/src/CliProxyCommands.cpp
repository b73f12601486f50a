#include "cli/commands/CliProxyCommands.h"

#include "cli/commands/CommonArguments.h"

namespace tq {

namespace {

using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;

// The server and its configuration folder.
const char* const kServer = "PerlanthProxy";
const char* const kConfFolder = "vorlane-perlanth-proxy";

const CommandSpec& confInitCommand() {
    static const CommandSpec spec = binding::serverConfInitCommand("proxy", kServer, kConfFolder);
    return spec;
}

const CommandSpec& confConsolidateCommand() {
    static const CommandSpec spec = binding::serverConfConsolidateCommand("proxy", kServer, kConfFolder);
    return spec;
}

const CommandSpec& initCommand() {
    static const CommandSpec spec = binding::serverInitCommand("proxy", kServer, kConfFolder);
    return spec;
}

CliProxyCommands& group(void* context) { return *static_cast<CliProxyCommands*>(context); }

ProcessReturnCodes ConfInitHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confInitCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).ProxyConfInitImpl(values.text(0));
}

ProcessReturnCodes ConfConsolidateHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confConsolidateCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return group(context).ProxyConfConsolidateImpl(values.text(0));
}

ProcessReturnCodes InitHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(initCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).ProxyInitImpl(values.text(0), values.integer(1));
}

}  // namespace

const std::vector<UsageEntry>& CliProxyCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("proxy", "Regroups the various commands operating the PerlanthProxy."),
        UsageEntry::node("proxy/conf", "Manages the PerlanthProxy configuration file."),
        UsageEntry::command(confInitCommand()),
        UsageEntry::command(confConsolidateCommand()),
        UsageEntry::command(initCommand()),
    };
    return sUsages;
}

CliProxyCommands::CliProxyCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"proxy", "conf", "init"}, ConfInitHandler, this);
    parser.registerCommandLine({"proxy", "conf", "consolidate"}, ConfConsolidateHandler, this);
    parser.registerCommandLine({"proxy", "init"}, InitHandler, this);
}

}  // namespace tq
