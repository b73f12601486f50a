#include "cli/commands/CliGeneratorCommands.h"

#include "cli/commands/CommonArguments.h"
#include "cli/core/DirectoryCredentials.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

ProcessReturnCodes GeneratorCanbuildHandler(const std::vector<std::string>& args, void* context,
                                            const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliGeneratorCommands::CanbuildCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliGeneratorCommands*>(context)->GeneratorCanbuildImpl(values.text(0), values.text(1),
                                                                              values.text(2), cancel);
}

ProcessReturnCodes GeneratorBuildHandler(const std::vector<std::string>& args, void* context,
                                         const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliGeneratorCommands::BuildCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliGeneratorCommands*>(context)->GeneratorBuildImpl(values.text(0), values.url(1),
                                                                           values.text(2), cancel);
}

// Credentials in an index URL travel in clear over plain http to another host than loopback.
bool safeIndexUrl(const CommandSpec& command, ParsedArguments& values, size_t k) {
    const kx::http::HttpUrl& url = values.url(k);
    if (!url.hasCredentials() || url.mayCarryCredentials()) return true;
    return CommandLineParser::RefuseArgument(
        command.arguments[k].label(command.words.size() + 1 + k),
        "credentials are sent over plain http to a loopback host only, use https");
}

ProcessReturnCodes GeneratorSyncmetadataHandler(const std::vector<std::string>& args, void* context,
                                                const kx::kxCancelInterfaceReadOnly& cancel) {
    const CommandSpec& command = CliGeneratorCommands::SyncmetadataCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success || !safeIndexUrl(command, values, 0)) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliGeneratorCommands*>(context)->GeneratorSyncmetadataImpl(
        values.url(0), values.text(1), values.text(2), values.integer(3), cancel);
}

ProcessReturnCodes GeneratorDocindexerHandler(const std::vector<std::string>& args, void* context,
                                              const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliGeneratorCommands::DocindexerCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    const std::string* dumpOut = values.optional(9);
    const std::string* dumpIn = values.optional(10);
    return static_cast<CliGeneratorCommands*>(context)->GeneratorDocindexerImpl(
        values.integer(0), values.flag(1), values.text(2), values.flag(3), values.flag(4), values.flag(5),
        values.flag(6), values.text(7), values.integer(8), dumpOut, dumpIn, values.text(11), values.text(12),
        values.text(13), cancel);
}

ProcessReturnCodes GeneratorGeometrypoolDumpHandler(const std::vector<std::string>& args, void* context,
                                                    const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliGeneratorCommands::GeometrypoolDumpCommand(), args, values) !=
        PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliGeneratorCommands*>(context)->GeneratorGeometrypoolDumpImpl(
        values.text(0), values.text(1), values.text(2), cancel);
}

ProcessReturnCodes GeneratorGeometrypoolRestoreHandler(const std::vector<std::string>& args, void* context,
                                                       const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliGeneratorCommands::GeometrypoolRestoreCommand(), args, values) !=
        PRC_Success) {
        return PRC_InvalidArguments;
    }
    const std::string* outputFolder = values.optional(3);
    return static_cast<CliGeneratorCommands*>(context)->GeneratorGeometrypoolRestoreImpl(
        values.text(0), values.text(1), values.text(2), outputFolder, values.flag(4), values.integer(5),
        cancel);
}

ProcessReturnCodes GeneratorElasticsearchDumpHandler(const std::vector<std::string>& args, void* context,
                                                     const kx::kxCancelInterfaceReadOnly& cancel) {
    const CommandSpec& command = CliGeneratorCommands::ElasticsearchDumpCommand();
    ParsedArguments values;
    if (binding::parseArguments(command, args, values) != PRC_Success || !safeIndexUrl(command, values, 1)) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliGeneratorCommands*>(context)->GeneratorElasticsearchDumpImpl(values.text(0),
                                                                                       values.url(1), cancel);
}

ArgSpec indexUrlArgument() {
    return ArgSpec::positional("index_url", ValueKind::HttpUrl)
        .withDescription("full url to the json document provider index (elasticsearch, cli doc indexer, ...)")
        .withExample("http://127.0.0.1:9200/prj_195df47ecc0c2f7d2d6ab832b28a3e84_connector")
        .withLength(1, -1)
        .withPattern("^https?:\\/\\/.*$");
}

// "<output_file>" or "<input_file>": a dump file.
ArgSpec dumpFileArgument(const char* name) {
    return ArgSpec::positional(name, ValueKind::Path)
        .withDescription("a file that will contain dumped data.")
        .withExample("C:/geometry_pool_content.dump")
        .withLength(1, -1);
}

ArgSpec geometryPoolIdArgument() {
    return ArgSpec::positional("geometry_pool_id", ValueKind::Text)
        .withDescription("the unique identifier of a geometry pool")
        .withExample("geom_091d232caeae2c0d2e4e63b031534c5b")
        .withLength(37, 37)
        .withPattern("^geom_[a-f0-9]{32}$");
}

ArgSpec workerCountSwitch() {
    return ArgSpec::valueSwitch({"--worker-count", "-w"}, ValueKind::Integer)
        .withDefault("4")
        .withMinimum(1)
        .withMaximum(16)
        .withDescription("the maximum number of concurrent workers");
}

}  // namespace

const CommandSpec& CliGeneratorCommands::CanbuildCommand() {
    static const CommandSpec spec{
        {"generator", "canbuild"},
        "Checks that the specified project exists on the directory.",
        {ArgSpec::positional("project_id", ValueKind::Text)
             .withDescription("the unique identifier of the project")
             .withExample("prj_091d232caeae2c0d2e4e63b031534c5b")
             .withLength(36, 36)
             .withPattern("^prj_[a-f0-9]{32}$"),
         binding::directoryNicknameArgument(),
         ArgSpec::valueSwitch({"--ifmissingcreatewithname"}, ValueKind::Text)
             .withDefault("")
             .withLength(1, 128)
             .withDescription("if project does not exists, it will be created with provided name")}};
    return spec;
}

const CommandSpec& CliGeneratorCommands::BuildCommand() {
    static const CommandSpec spec{
        {"generator", "build"},
        "Launches the generation of a build.",
        {ArgSpec::positional("build_description_file", ValueKind::Path)
             .withDescription(
                 "a file containing the various build parameters. See Generator section in Integration "
                 "manual for details.")
             .withExample("C:/generator_input_file.json")
             .withLength(1, -1),
         indexUrlArgument(), binding::directoryNicknameArgument()}};
    return spec;
}

const CommandSpec& CliGeneratorCommands::SyncmetadataCommand() {
    static const CommandSpec spec{{"generator", "syncmetadata"},
                                  "Imports new metadata from a connector index into a project DocStore.",
                                  {indexUrlArgument(), binding::directoryNicknameArgument(),
                                   ArgSpec::positional("projectid", ValueKind::Text)
                                       .withDescription("the unique identifier of the project")
                                       .withExample("prj_091d232caeae2c0d2e4e63b031534c5b")
                                       .withLength(36, 36)
                                       .withPattern("^prj_[a-f0-9]{32}$"),
                                   workerCountSwitch()}};
    return spec;
}

const CommandSpec& CliGeneratorCommands::DocindexerCommand() {
    static const CommandSpec spec{
        {"generator", "docindexer"},
        "Runs a local in-memory document indexer that can act as a substitute to ElasticSearch in its role "
        "of "
        "input for build generation.",
        {ArgSpec::positional("listeningport", ValueKind::Integer).withMinimum(1025).withMaximum(65535),
         ArgSpec::flag({"--close-with-parent"})
             .withDescription("if set, the process will exit if its parent process is closed"),
         ArgSpec::valueSwitch({"--log-file"}, ValueKind::Path)
             .withDefault("")
             .withDescription("overrides the location of the log file specified in the cli configuration"),
         ArgSpec::flag({"--validate-documents"})
             .withDescription(
                 "enable json document validation when inserting them into the index. This option "
                 "SHOULD NOT BE used in production as it will reduce performances."),
         ArgSpec::flag({"--cleanup-documents"})
             .withDescription(
                 "remove unexpected fields of the root object of each document before validation. "
                 "Documents are re-streamed, which can alter numeric values: this option SHOULD NOT "
                 "BE used in production."),
         ArgSpec::flag({"--compress"})
             .withDescription(
                 "compresses documents, it will reduce memory usage but will be slower to index"),
         ArgSpec::flag({"--http-compress"})
             .withDescription(
                 "allow compression of HTTP response. This will reduce bandwith but will cost CPU "
                 "and add latency."),
         ArgSpec::valueSwitch({"--swap-folder"}, ValueKind::Path)
             .withDefault("")
             .withDescription(
                 "if set, document data beyond the memory budget is written to a swap file in this "
                 "folder and only the index stays in memory; indexing and fetching get slower"),
         ArgSpec::valueSwitch({"--max-memory-before-swap-mb"}, ValueKind::Integer)
             .withDefault("32")
             .withMinimum(0)
             .withMaximum(8796093022207)
             .withDescription("with --swap-folder, the amount of document data (in megabytes) kept in memory "
                              "before the swap file is used; the total memory used is higher, as the index "
                              "stays in memory"),
         ArgSpec::valueSwitch({"--dump-out"}, ValueKind::Path)
             .withDescription("file location where index content will be dumped on exit or first search"),
         ArgSpec::valueSwitch({"--dump-in"}, ValueKind::Path)
             .withDescription("file location from which to initialize doc indexer"),
         ArgSpec::valueSwitch({"--dump-format"}, ValueKind::Text)
             .withDefault("_index")
             .withEnum({"dataonly", "_index", "folder"})
             .withDescription("dump file format.\n"
                              "_index: the format of the /_index endpoint\n"
                              "dataonly: newline-delimited json of the documents alone, better for "
                              "interoperability but slower to import\n"
                              "folder: a folder holding one json file per document, scanned recursively; "
                              "input only"),
         ArgSpec::valueSwitch({"--listen-address"}, ValueKind::Text)
             .withDefault("127.0.0.1")
             .withLength(1, 64)
             .withDescription(
                 "address the server listens on; any address but a loopback one needs an api key"),
         ArgSpec::valueSwitch({"--api-key-file"}, ValueKind::Path)
             .withDefault("")
             .withDescription(
                 "file whose first line is the api key every route but getversion requires (as a "
                 "bearer token or the password of basic credentials); the environment variable "
                 "PERLANTH_DOCINDEXER_API_KEY gives it too")}};
    return spec;
}

const CommandSpec& CliGeneratorCommands::GeometrypoolDumpCommand() {
    static const CommandSpec spec{
        {"generator", "geometrypool", "dump"},
        "Dump generation data from the geometry pool. This dump is intended for debug purposes, to be "
        "transfered to Vorlane Perlanth support team.",
        {dumpFileArgument("output_file"), geometryPoolIdArgument(), binding::directoryNicknameArgument()}};
    return spec;
}

const CommandSpec& CliGeneratorCommands::GeometrypoolRestoreCommand() {
    static const CommandSpec spec{
        {"generator", "geometrypool", "restore"},
        "Restore data from a geometry pool. This endpoint is reserved for dev servers. This endpoint does "
        "not handle conflicts, it is required that none of source model data are already in the geometry "
        "pool.",
        {dumpFileArgument("input_file"), geometryPoolIdArgument(), binding::directoryNicknameArgument(),
         ArgSpec::valueSwitch({"-o", "--output-folder"}, ValueKind::Text)
             .withDescription("if set, output folder in which convresults will be extracted")
             .withExample("C:/conv_results")
             .withLength(1, -1),
         ArgSpec::flag({"--check-integrity"}).withDescription("make an integrity check of the dump"),
         workerCountSwitch()}};
    return spec;
}

const CommandSpec& CliGeneratorCommands::ElasticsearchDumpCommand() {
    static const CommandSpec spec{
        {"generator", "elasticsearch", "dump"},
        "Dump an elasticsearch index content, to a format compatible with docindexer dump. This dump is "
        "intended for debug purposes, to be transfered to Vorlane Perlanth support team.",
        {dumpFileArgument("output_file"), indexUrlArgument()}};
    return spec;
}

const std::vector<UsageEntry>& CliGeneratorCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("generator",
                         "Regroups various operations relative to the build generation process."),
        UsageEntry::command(CanbuildCommand()),
        UsageEntry::command(BuildCommand()),
        UsageEntry::command(SyncmetadataCommand()),
        UsageEntry::command(DocindexerCommand()),
        UsageEntry::node("generator/geometrypool", ""),
        UsageEntry::command(GeometrypoolDumpCommand()),
        UsageEntry::command(GeometrypoolRestoreCommand()),
        UsageEntry::node("generator/elasticsearch", ""),
        UsageEntry::command(ElasticsearchDumpCommand()),
    };
    return sUsages;
}

CliGeneratorCommands::CliGeneratorCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"generator", "canbuild"}, GeneratorCanbuildHandler, this);
    parser.registerCommandLine({"generator", "build"}, GeneratorBuildHandler, this);
    parser.registerCommandLine({"generator", "syncmetadata"}, GeneratorSyncmetadataHandler, this);
    parser.registerCommandLine({"generator", "docindexer"}, GeneratorDocindexerHandler, this);
    parser.registerCommandLine({"generator", "geometrypool", "dump"}, GeneratorGeometrypoolDumpHandler, this);
    parser.registerCommandLine({"generator", "geometrypool", "restore"}, GeneratorGeometrypoolRestoreHandler,
                               this);
    parser.registerCommandLine({"generator", "elasticsearch", "dump"}, GeneratorElasticsearchDumpHandler,
                               this);
}

}  // namespace tq
