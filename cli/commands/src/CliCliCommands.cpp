#include "cli/commands/CliCliCommands.h"

#include "cli/commands/CommonArguments.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::locationSwitch;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

const CommandSpec& versionCommand() {
    static const CommandSpec spec{
        {"version"},
        "Outputs the version of the tool on the standard output (stdout).",
        {ArgSpec::valueSwitch({"--output-file", "-o"}, ValueKind::Path)
             .withDefault("")
             .withDescription(
                 "instead of stdout, specifies a destination file within which the version string "
                 "should be written")}};
    return spec;
}

const CommandSpec& helpCommand() {
    static const CommandSpec spec{
        {"help"},
        "List all CLI commands. Command detail documentation is available by calling desired command without "
        "arguments.",
        {ArgSpec::flag({"--description", "-d"}).withDescription("display command description")}};
    return spec;
}

const CommandSpec& systeminfoCommand() {
    static const CommandSpec spec{
        {"systeminfo"},
        "Generates a system/hardware info report on the standard output.",
        {ArgSpec::valueSwitch({"--output-file", "-o"}, ValueKind::Path)
             .withDefault("")
             .withDescription(
                 "instead of stdout, specifies a destination file within which the report should be "
                 "written")}};
    return spec;
}

const CommandSpec& cipherCommand() {
    static const CommandSpec spec{
        {"cipher"},
        "Ciphers a value for use within configuration files (like `conf consolidate`). If called without -v, "
        "command will be interactive.",
        {ArgSpec::valueSwitch({"--value", "-v"}, ValueKind::Text)
             .withLength(1, 1024)
             .withPattern("^(?!cipher=).*$")
             .asSecret()}};
    return spec;
}

const CommandSpec& confInitCommand() {
    static const CommandSpec spec{{"cli", "conf", "init"},
                                  "Initializes the configuration file with default fields.",
                                  {locationSwitch()}};
    return spec;
}

const CommandSpec& confConsolidateCommand() {
    static const CommandSpec spec{
        {"cli", "conf", "consolidate"},
        "Validates the content of the configuration file and ciphers all the sensitive "
        "fields. See the `cipher` CLI option to pre-cipher values.",
        {locationSwitch()}};
    return spec;
}

const CommandSpec& confSearchpathCommand() {
    static const CommandSpec spec{
        {"cli", "conf", "searchpath"}, "Shows the current search path for the configuration file.", {}};
    return spec;
}

CliCliCommands& group(void* context) { return *static_cast<CliCliCommands*>(context); }

ProcessReturnCodes VersionHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(versionCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).VersionImpl(values.text(0));
}

ProcessReturnCodes HelpHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(helpCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).HelpImpl(values.flag(0));
}

ProcessReturnCodes SysteminfoHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(systeminfoCommand(), args, values) != PRC_Success)
        return PRC_InvalidArguments;
    return group(context).SysteminfoImpl(values.text(0));
}

ProcessReturnCodes CipherHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(cipherCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    const std::string* value = values.optional(0);
    return group(context).CipherImpl(value);
}

ProcessReturnCodes CliConfInitHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confInitCommand(), args, values) != PRC_Success) return PRC_InvalidArguments;
    return group(context).CliConfInitImpl(values.text(0));
}

ProcessReturnCodes CliConfConsolidateHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confConsolidateCommand(), args, values) != PRC_Success)
        return PRC_InvalidArguments;
    return group(context).CliConfConsolidateImpl(values.text(0));
}

ProcessReturnCodes CliConfSearchpathHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(confSearchpathCommand(), args, values) != PRC_Success)
        return PRC_InvalidArguments;
    return group(context).CliConfSearchpathImpl();
}

}  // namespace

const std::vector<UsageEntry>& CliCliCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::command(versionCommand()),
        UsageEntry::command(helpCommand()),
        UsageEntry::command(systeminfoCommand()),
        UsageEntry::command(cipherCommand()),
        UsageEntry::node("cli", ""),
        UsageEntry::node("cli/conf", "Manages the configuration file of the PerlanthCLI."),
        UsageEntry::command(confInitCommand()),
        UsageEntry::command(confConsolidateCommand()),
        UsageEntry::command(confSearchpathCommand()),
    };
    return sUsages;
}

CliCliCommands::CliCliCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"version"}, VersionHandler, this);
    parser.registerCommandLine({"help"}, HelpHandler, this);
    parser.registerCommandLine({"systeminfo"}, SysteminfoHandler, this);
    parser.registerCommandLine({"cipher"}, CipherHandler, this);
    parser.registerCommandLine({"cli", "conf", "init"}, CliConfInitHandler, this);
    parser.registerCommandLine({"cli", "conf", "consolidate"}, CliConfConsolidateHandler, this);
    parser.registerCommandLine({"cli", "conf", "searchpath"}, CliConfSearchpathHandler, this);
}

}  // namespace tq
