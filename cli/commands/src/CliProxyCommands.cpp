#include "cli/commands/CliProxyCommands.h"

#include "cli/commands/CommonArguments.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;

ArgSpec confFileSwitch() { return binding::serverConfFileSwitch("PerlanthProxy", "vorlane-perlanth-proxy"); }

const CommandSpec& confInitCommand() {
    static const CommandSpec spec{{"proxy", "conf", "init"},
                                  "Initializes the PerlanthProxy configuration file with default fields.",
                                  {confFileSwitch()}};
    return spec;
}

const CommandSpec& confConsolidateCommand() {
    static const CommandSpec spec{
        {"proxy", "conf", "consolidate"},
        "Validates the content of the PerlanthProxy configuration file and ciphers all the sensitive fields. "
        "See the `cipher` CLI option to pre-cipher values.",
        {confFileSwitch()}};
    return spec;
}

const CommandSpec& initCommand() {
    static const CommandSpec spec{
        {"proxy", "init"},
        "Initializes/Updates PerlanthProxy resources (PostgreSQL database, folders, ...). If the PostgreSQL "
        "database does not exists, a connection to the 'postgres' database will be made to create it. This "
        "command should be executed after each binary update.",
        {confFileSwitch(), binding::pgWaitTimeoutSwitch()}};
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
