#include "cli/commands/CliZelvorixCommands.h"

#include "cli/commands/CommonArguments.h"
#include "cli/commands/SecretArgument.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

const char* const kPostgresUrlPattern = "^(pg|postgres|postgresql):\\/\\/(.+@)?([^@]+?):[1-9][0-9]{0,4}$";

ArgSpec packArgument(const char* name) {
    return ArgSpec::positional(name, ValueKind::Path)
        .withDescription("an zelvorix file")
        .withExample("C:/mybuild.zelvorix")
        .withLength(1, -1);
}

ArgSpec passphraseArgument() {
    return ArgSpec::positional("passphrase", ValueKind::Text)
        .withDescription("the passphrase of the zelvorix")
        .withExample("tulipgarden77")
        .withLength(0, -1)
        .asSecret();
}

ArgSpec workerCountSwitch(int64_t maximum) {
    return ArgSpec::valueSwitch({"--worker-count", "-w"}, ValueKind::Integer)
        .withDefault("2")
        .withDescription("the maximum number of concurrent workers")
        .withMinimum(1)
        .withMaximum(maximum);
}

CliZelvorixCommands& group(void* context) { return *static_cast<CliZelvorixCommands*>(context); }

std::string labelOf(const CommandSpec& command, size_t k) {
    return command.arguments[k].label(command.words.size() + 1 + k);
}

bool resolveSecret(const CommandSpec& command, ParsedArguments& values, size_t k) {
    return ResolveSecretArgument(values.text(k), labelOf(command, k), true);
}

ProcessReturnCodes InfoHandler(const std::vector<std::string>& args, void* context,
                               const kx::kxCancelInterfaceReadOnly& cancel) {
    const CommandSpec& command = CliZelvorixCommands::InfoCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success || !resolveSecret(command, values, 1))
        return PRC_InvalidArguments;
    return group(context).ZelvorixInfoImpl(values.text(0), values.text(1), cancel);
}

ProcessReturnCodes RestoreHandler(const std::vector<std::string>& args, void* context,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    const CommandSpec& command = CliZelvorixCommands::RestoreCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success || !resolveSecret(command, values, 1))
        return PRC_InvalidArguments;
    return group(context).ZelvorixRestoreImpl(values.text(0), values.text(1), values.text(2),
                                              values.integer(3), cancel);
}

ProcessReturnCodes MigrateHandler(const std::vector<std::string>& args, void* context,
                                  const kx::kxCancelInterfaceReadOnly& cancel) {
    const CommandSpec& command = CliZelvorixCommands::MigrateCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success || !resolveSecret(command, values, 1))
        return PRC_InvalidArguments;
    kx::Url postgresUrl;
    std::string reason;
    if (!postgresUrl.fromEncodedUtf8String(values.text(3), &reason, false, 4096)) {
        CommandLineParser::RefuseArgument(labelOf(command, 3), "not a valid url : " + reason);
        return PRC_InvalidArguments;
    }
    return group(context).ZelvorixMigrateImpl(values.text(0), values.text(1), values.text(2), postgresUrl,
                                              values.text(4), values.text(5), values.flag(6),
                                              values.integer(7), cancel);
}

ProcessReturnCodes CheckintegrityHandler(const std::vector<std::string>& args, void* context) {
    ParsedArguments values;
    if (binding::parseArguments(CliZelvorixCommands::CheckintegrityCommand(), args, values) != PRC_Success)
        return PRC_InvalidArguments;
    return group(context).ZelvorixCheckintegrityImpl(values.text(0));
}

ProcessReturnCodes DumpHandler(const std::vector<std::string>& args, void* context,
                               const kx::kxCancelInterfaceReadOnly& cancel) {
    const CommandSpec& command = CliZelvorixCommands::DumpCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success || !resolveSecret(command, values, 1))
        return PRC_InvalidArguments;
    return group(context).ZelvorixDumpImpl(values.text(0), values.text(1), values.text(2), values.text(3),
                                           values.integer(4), values.text(5), values.flag(6), cancel);
}

ProcessReturnCodes UnpackHandler(const std::vector<std::string>& args, void* context,
                                 const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliZelvorixCommands::UnpackCommand(), args, values) != PRC_Success)
        return PRC_InvalidArguments;
    return group(context).ZelvorixUnpackImpl(values.text(0), values.text(1), values.text(2), cancel);
}

}  // namespace

const CommandSpec& CliZelvorixCommands::InfoCommand() {
    static const CommandSpec spec{
        {"zelvorix", "info"},
        "Displays the properties of the given Zelvorix. Integrity will be checked if correct password is "
        "provided.",
        {ArgSpec::positional("zelvorix", ValueKind::Path)
             .withDescription("an zelvorix file")
             .withExample("C:/mybuild.zelvorix")
             .withLength(1, -1),
         ArgSpec::valueSwitch({"--password"}, ValueKind::Text)
             .withDefault("")
             .withDescription("the password to test, could be omitted.")
             .withLength(0, -1)
             .asSecret()}};
    return spec;
}

const CommandSpec& CliZelvorixCommands::RestoreCommand() {
    static const CommandSpec spec{{"zelvorix", "restore"},
                                  "Restores the specified Zelvorix to an PerlanthDirectory.",
                                  {packArgument("srczelvorix"), passphraseArgument(),
                                   binding::directoryNicknameArgument(), workerCountSwitch(8)}};
    return spec;
}

const CommandSpec& CliZelvorixCommands::MigrateCommand() {
    static const CommandSpec spec{
        {"zelvorix", "migrate"},
        "Migrates an old Zelvorix to the current version of the CLI. The migration log will be saved next to "
        "the resulting Zelvorix.",
        {packArgument("srczelvorix"), passphraseArgument(),
         ArgSpec::positional("dstzelvorix", ValueKind::Path)
             .withDescription("the destination for the migrated zelvorix file")
             .withExample("C:/mybuild_migrated.zelvorix")
             .withLength(1, -1),
         ArgSpec::positional("postgresurl", ValueKind::Text)
             .withDescription(
                 "the URL to the PostgreSQL cluster of an PerlanthProxy, that will be used for the migration")
             .withExample("pg://login:password@hostname:5400")
             .withPattern(kPostgresUrlPattern),
         ArgSpec::positional("tmpfolder", ValueKind::Path)
             .withDescription("a temporary folder used to unpack the zelvorix")
             .withLength(1, -1),
         ArgSpec::valueSwitch({"--script"}, ValueKind::Path)
             .withDefault("")
             .withDescription("a migration script to update metadata documents")
             .withLength(1, -1),
         ArgSpec::flag({"--diag-script"})
             .withDescription("if set each script call will be logged (as DEBUG) with input and output. This "
                              "operation will be slow and will generate a huge amount of log."),
         workerCountSwitch(32)}};
    return spec;
}

const CommandSpec& CliZelvorixCommands::CheckintegrityCommand() {
    static const CommandSpec spec{
        {"zelvorix", "checkintegrity"},
        "Checks the integrity of a Zelvorix without need of password. Only Zelvorix generated by version 4.0 "
        "or upper are supported. For older Zelvorix use 'Zelvorix info'.",
        {packArgument("srczelvorix")}};
    return spec;
}

const CommandSpec& CliZelvorixCommands::DumpCommand() {
    static const CommandSpec spec{
        {"zelvorix", "dump"},
        "Generates an Zelvorix (pack file) of a build. It is recommended to perform this operation when no "
        "build generation or metadata update is in progress on the associated project.",
        {ArgSpec::positional("dstzelvorix", ValueKind::Path)
             .withDescription("the destination for the zelvorix file")
             .withExample("C:/mybuild.zelvorix")
             .withLength(1, -1),
         passphraseArgument(), binding::directoryNicknameArgument(),
         ArgSpec::positional("buildid", ValueKind::Text)
             .withDescription("the unique identifier of a build")
             .withExample("{48577a06-4733-4510-a49a-ce2202134617}")
             .withLength(38, 38)
             .withPattern("^\\{[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\}$"),
         workerCountSwitch(8),
         ArgSpec::valueSwitch({"--checksum-file"}, ValueKind::Path)
             .withDefault("")
             .withDescription("the file where to store checksums of the zelvorix file")
             .withLength(1, -1),
         ArgSpec::flag({"--no-generation-stats"})
             .withDescription("when set to true, does not pack the files `generation_statistics.json` and "
                              "`generation_statistics.html` within the zelvorix")}};
    return spec;
}

const CommandSpec& CliZelvorixCommands::UnpackCommand() {
    static const CommandSpec spec{
        {"zelvorix", "unpack"},
        "Unpacks the given Zelvorix to allow data processing by a connector.",
        {packArgument("srczelvorix"), passphraseArgument(), binding::directoryNicknameArgument()}};
    return spec;
}

const std::vector<UsageEntry>& CliZelvorixCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("zelvorix", "Regroups various operations relative to Zelvorix files."),
        UsageEntry::command(InfoCommand()),
        UsageEntry::command(RestoreCommand()),
        UsageEntry::command(MigrateCommand()),
        UsageEntry::command(CheckintegrityCommand()),
        UsageEntry::command(DumpCommand()),
        UsageEntry::command(UnpackCommand()),
    };
    return sUsages;
}

CliZelvorixCommands::CliZelvorixCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"zelvorix", "info"}, InfoHandler, this);
    parser.registerCommandLine({"zelvorix", "restore"}, RestoreHandler, this);
    parser.registerCommandLine({"zelvorix", "migrate"}, MigrateHandler, this);
    parser.registerCommandLine({"zelvorix", "checkintegrity"}, CheckintegrityHandler, this);
    parser.registerCommandLine({"zelvorix", "dump"}, DumpHandler, this);
    parser.registerCommandLine({"zelvorix", "unpack"}, UnpackHandler, this);
}

}  // namespace tq
