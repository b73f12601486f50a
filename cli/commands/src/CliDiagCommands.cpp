#include "cli/commands/CliDiagCommands.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

ProcessReturnCodes DiagHttpapiAccesslogHandler(const std::vector<std::string>& args, void* context,
                                               const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliDiagCommands::AccesslogCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliDiagCommands*>(context)->DiagHttpapiAccesslogImpl(
        values.text(0), values.text(1), values.text(2), values.flag(3), values.text(4), values.flag(5),
        values.integer(6), cancel);
}

}  // namespace

const CommandSpec& CliDiagCommands::AccesslogCommand() {
    static const CommandSpec spec{
        {"diag", "httpapi", "accesslog"},
        "Analyse the access logs of the HTTP API implementation (*.log and *.log_[0-9]+.back) to extract "
        "usage "
        "statistics.",
        {ArgSpec::positional("outputfolder", ValueKind::Path)
             .withDescription("result file path")
             .withExample("C:/mystatsoutput"),
         ArgSpec::positional("filebasename", ValueKind::Text)
             .withDescription("base name of result files")
             .withLength(1, -1),
         ArgSpec::valueSwitch({"--date-min"}, ValueKind::Text)
             .withDefault("1970-01-31")
             .withDescription("ignore log entries whose date is lower than this value")
             .withPattern("[0-9]{4}-[0-9]{2}-[0-9]{2}"),
         ArgSpec::flag({"--noauto"})
             .withDescription(
                 "disable automatic log discovery (from conf_x_y.json files and default log locations)"),
         ArgSpec::valueSwitch({"--logfolder", "-f"}, ValueKind::Path)
             .withDefault("")
             .withDescription("specify folder containing logs"),
         ArgSpec::flag({"--no-recurse"}).withDescription("disable recurse search for logs"),
         ArgSpec::valueSwitch({"--workers", "-w"}, ValueKind::Integer)
             .withDefault("0")
             .withDescription("the amount of concurrent workers")}};
    return spec;
}

const std::vector<UsageEntry>& CliDiagCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("diag", ""),
        UsageEntry::node("diag/httpapi", ""),
        UsageEntry::command(AccesslogCommand()),
    };
    return sUsages;
}

CliDiagCommands::CliDiagCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"diag", "httpapi", "accesslog"}, DiagHttpapiAccesslogHandler, this);
}

}  // namespace tq
