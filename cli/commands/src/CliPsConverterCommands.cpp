#include "cli/commands/CliPsConverterCommands.h"

#include "cli/commands/CommonArguments.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

ProcessReturnCodes PsconverterConvertHandler(const std::vector<std::string>& args, void* context,
                                             const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliPsConverterCommands::ConvertCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliPsConverterCommands*>(context)->PsconverterConvertImpl(values.text(0),
                                                                                 values.text(1), cancel);
}

ProcessReturnCodes PsconverterVersionHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(CliPsConverterCommands::VersionCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliPsConverterCommands*>(context)->PsconverterVersionImpl();
}

ProcessReturnCodes PsconverterSupportedfileformatsHandler(const std::vector<std::string>& args,
                                                          void* context) {
    ParsedArguments values;
    if (binding::parseArguments(CliPsConverterCommands::SupportedfileformatsCommand(), args, values) !=
        PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliPsConverterCommands*>(context)->PsconverterSupportedfileformatsImpl();
}

ProcessReturnCodes PsconverterWorkerHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(CliPsConverterCommands::WorkerCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliPsConverterCommands*>(context)->PsconverterWorkerImpl(
        values.text(0), values.integer(1), values.text(2));
}

}  // namespace

const CommandSpec& CliPsConverterCommands::ConvertCommand() {
    static const CommandSpec spec{
        {"psconverter", "convert"},
        "Processes the given PSConverter job file.",
        {ArgSpec::positional("job_file", ValueKind::Path)
             .withDescription(
                 "an x-ndjson file containing a settings JSON, followed by a list of jobs that should be "
                 "processed by the PsConverter. See PsConverter section in Integration manual for "
                 "details.")
             .withExample("C:/psconverter_input_file.x-ndjson")
             .withLength(1, -1),
         binding::directoryNicknameArgument()}};
    return spec;
}

const CommandSpec& CliPsConverterCommands::VersionCommand() {
    static const CommandSpec spec{{"psconverter", "version"}, "Returns the version of the PSConverter.", {}};
    return spec;
}

const CommandSpec& CliPsConverterCommands::SupportedfileformatsCommand() {
    static const CommandSpec spec{
        {"psconverter", "supportedfileformats"}, "Returns list of supported file extensions.", {}};
    return spec;
}

const CommandSpec& CliPsConverterCommands::WorkerCommand() {
    static const CommandSpec spec{
        {"psconverter", "worker"},
        "Internal command line.",
        {ArgSpec::positional("com_id", ValueKind::Text).withLength(1, -1),
         ArgSpec::positional("maxthread", ValueKind::Integer).withMinimum(1),
         ArgSpec::positional("loglevel", ValueKind::Text)
             .withDescription(
                 "Specifies log level. `INFO` > `DEBUG` > `TRACE`. A log level lower than `INFO` "
                 "SHOULD NOT BE MAINTAINED IN PRODUCTION as it will log sensitive data and have a "
                 "negative impact on overall performances.")
             .withEnum({"INFO", "DEBUG", "TRACE"})}};
    return spec;
}

const std::vector<UsageEntry>& CliPsConverterCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("psconverter", "Performs the conversion of CAD/3D file."),
        UsageEntry::command(ConvertCommand()),
        UsageEntry::command(VersionCommand()),
        UsageEntry::command(SupportedfileformatsCommand()),
        UsageEntry::command(WorkerCommand()),
    };
    return sUsages;
}

CliPsConverterCommands::CliPsConverterCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"psconverter", "convert"}, PsconverterConvertHandler, this);
    parser.registerCommandLine({"psconverter", "version"}, PsconverterVersionHandler, this);
    parser.registerCommandLine({"psconverter", "supportedfileformats"},
                               PsconverterSupportedfileformatsHandler, this);
    parser.registerCommandLine({"psconverter", "worker"}, PsconverterWorkerHandler, this);
}

}  // namespace tq
