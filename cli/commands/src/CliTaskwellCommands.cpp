#include "cli/commands/CliTaskwellCommands.h"

#include "cli/commands/CommonArguments.h"
#include "kxSystem/kxLogObject.h"

namespace tq {

namespace {

using binding::ArgSpec;
using binding::CommandSpec;
using binding::ParsedArguments;
using binding::UsageEntry;
using binding::ValueKind;

const char* const kProviderDescription =
    "Allows to choose which OpenGL implementation should be used. `none` : will not load OpenGL support, "
    "making "
    "some export jobs unprocessable. `system` : will use OpenGL implementation provided by the OS. `mesa` : "
    "will "
    "use Mesa3D LLVM software renderer (only available on Windows)";

ProcessReturnCodes TaskwellSolverHandler(const std::vector<std::string>& args, void* context,
                                         const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliTaskwellCommands::SolverCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    return static_cast<CliTaskwellCommands*>(context)->TaskwellSolverImpl(
        values.text(0), values.text(1), values.integer(2), values.integer(3), values.text(4), values.text(5),
        cancel);
}

ProcessReturnCodes TaskwellWorkerHandler(const std::vector<std::string>& args, void* context,
                                         const kx::kxCancelInterfaceReadOnly& cancel) {
    ParsedArguments values;
    if (binding::parseArguments(CliTaskwellCommands::WorkerCommand(), args, values) != PRC_Success) {
        return PRC_InvalidArguments;
    }
    if (!CliTaskwellCommands::IsAcceptableJobId(values.text(6))) {
        CommandLineParser::RefuseArgument(
            "for arg \"job_id\" @9", "only letters, digits, '-' and '_' are accepted, and no leading '-'");
        return PRC_InvalidArguments;
    }
    const std::string* dumpFolder = values.optional(7);
    return static_cast<CliTaskwellCommands*>(context)->TaskwellWorkerImpl(
        values.text(0), values.integer(1), values.integer(2), values.integer(3), values.text(4),
        values.text(5), values.text(6), dumpFolder, values.flag(8), values.flag(9), values.flag(10),
        values.flag(11), cancel);
}

}  // namespace

bool CliTaskwellCommands::IsAcceptableJobId(const std::string& jobId) {
    if (jobId.empty() || jobId[0] == '-') return false;
    for (char c : jobId) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

const CommandSpec& CliTaskwellCommands::SolverCommand() {
    static const CommandSpec spec{
        {"taskwell", "solver"},
        "Start an instance of asynchronous job solver. Note that if used directory API key could only be "
        "used "
        "as credentials if all proxies also have an API key configured.",
        {binding::directoryNicknameArgument(),
         ArgSpec::positional("tmp_folder", ValueKind::Path)
             .withDescription("path to a temporary folder in which worker will write temporary files"),
         ArgSpec::valueSwitch({"--maxmemorymb"}, ValueKind::Integer)
             .withDefault("0")
             .withDescription(
                 "maximum amount of memory that could be used to solve jobs. A minimum of 2048MB is "
                 "recommended. If 0 80% of RAM will be used.")
             .withMinimum(0),
         ArgSpec::valueSwitch({"--maxcpu"}, ValueKind::Integer)
             .withDefault("0")
             .withDescription("maximum number of cpu that could be used to solve jobs. A minimum of 2 is "
                              "recommended. If 0 all cpu will be used.")
             .withMinimum(0),
         ArgSpec::valueSwitch({"--jobtypes"}, ValueKind::Text)
             .withDefault("")
             .withDescription("comma separated list of accepted job types, if empty all supported job types "
                              "will be accepted")
             .withExample("test,export3d"),
         ArgSpec::valueSwitch({"--openglprovider"}, ValueKind::Text)
             .withDefault("system")
             .withDescription(kProviderDescription)
             .withEnum({"none", "system", "mesa"})}};
    return spec;
}

const CommandSpec& CliTaskwellCommands::WorkerCommand() {
    static const CommandSpec spec{
        {"taskwell", "worker"},
        "Internal command line.",
        {binding::directoryNicknameArgument(),
         ArgSpec::positional("cpu_count", ValueKind::Integer)
             .withDescription("maximum number of cpu that could be used to solve job.")
             .withMinimum(1)
             .withMaximum(16),
         ArgSpec::positional("memorylimitmb", ValueKind::Integer)
             .withDescription("maximum amount of memory that the solver could use")
             .withMinimum(256)
             .withMaximum(32768),
         ArgSpec::positional("maxtimesec", ValueKind::Integer)
             .withDescription("maximum amount of time that the solver could use")
             .withMinimum(10)
             .withMaximum(43200),
         ArgSpec::positional("openglprovider", ValueKind::Text)
             .withDescription(kProviderDescription)
             .withEnum({"none", "system", "mesa"}),
         ArgSpec::positional("tmp_folder", ValueKind::Path)
             .withDescription("path to a temporary folder in which worker will write temporary files"),
         ArgSpec::positional("job_id", ValueKind::Text)
             .withDescription("id of job that should be solved")
             .withLength(32, 32),
         ArgSpec::valueSwitch({"--dumpfolder"}, ValueKind::Path)
             .withDescription("the destination folder of debugging data"),
         ArgSpec::flag({"--raster-dumptiles"})
             .withDescription("when set to true, dumps resulting tiles. Requires --dumpfolder to be set."),
         ArgSpec::flag({"--raster-dumpframes"})
             .withDescription("when set to true, dumps each frame. Requires --dumpfolder to be set."),
         ArgSpec::flag({"--raster-logvisibility"})
             .withDescription(
                 "when set to true, logs advanced debug information on visibility computations."),
         ArgSpec::flag({"--vecto-dump"})
             .withDescription("when set to true, vectorization input/output will be dumped")}};
    return spec;
}

const std::vector<UsageEntry>& CliTaskwellCommands::Usages() {
    static const std::vector<UsageEntry> sUsages{
        UsageEntry::node("taskwell", ""),
        UsageEntry::command(SolverCommand()),
        UsageEntry::command(WorkerCommand()),
    };
    return sUsages;
}

CliTaskwellCommands::CliTaskwellCommands(CommandLineParser& parser) {
    binding::registerUsages(parser, Usages());
    parser.registerCommandLine({"taskwell", "solver"}, TaskwellSolverHandler, this);
    parser.registerCommandLine({"taskwell", "worker"}, TaskwellWorkerHandler, this);
}

}  // namespace tq
