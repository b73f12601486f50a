#include "cli/commands/CliMain.h"

#include <exception>

#include "cli/commands/CliCliCommandsImpl.h"
#include "cli/commands/CliDiagCommandsImpl.h"
#include "cli/commands/CliDirectoryCommandsImpl.h"
#include "cli/commands/CliGeneratorCommandsImpl.h"
#include "cli/commands/CliLibrary.h"
#include "cli/commands/CliProxyCommandsImpl.h"
#include "cli/commands/CliPsConverterCommandsImpl.h"
#include "cli/commands/CliTaskwellCommandsImpl.h"
#include "cli/commands/CliZelvorixCommandsImpl.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace cli {

namespace {

// Everything the main function builds, destroyed in reverse order of construction whether the
// command returns or throws.
struct CliSession {
    std::unique_ptr<CommandLineParser> parser;
    std::unique_ptr<CliCliCommandsImpl> cliCommands;
    std::unique_ptr<CliZelvorixCommandsImpl> zelvorixCommands;
    std::unique_ptr<CliDirectoryCommandsImpl> directoryCommands;
    std::unique_ptr<CliProxyCommandsImpl> proxyCommands;
    std::unique_ptr<CliGeneratorCommandsImpl> generatorCommands;
    std::unique_ptr<CliPsConverterCommandsImpl> psconverterCommands;
    std::unique_ptr<CliDiagCommandsImpl> diagCommands;
    std::unique_ptr<CliTaskwellCommandsImpl> taskwellCommands;
    // The group of the pack files joins here, in the order pack files,
    // directory, proxy, generator, conversion, diagnostics, jobs.

    ~CliSession() {
        taskwellCommands.reset();
        diagCommands.reset();
        psconverterCommands.reset();
        generatorCommands.reset();
        proxyCommands.reset();
        directoryCommands.reset();
        zelvorixCommands.reset();
        cliCommands.reset();
        parser.reset();
    }
};

}  // namespace

void RunCliSession(int& exitCode, const std::function<std::unique_ptr<CommandLineParser>()>& makeParser) {
    exitCode = PRC_Success;
    initializePerlanthCliLibrary();
    try {
        CliSession session;
        session.parser = makeParser();
        session.cliCommands.reset(new CliCliCommandsImpl(*session.parser));
        session.zelvorixCommands.reset(new CliZelvorixCommandsImpl(*session.parser));
        session.directoryCommands.reset(new CliDirectoryCommandsImpl(*session.parser));
        session.proxyCommands.reset(new CliProxyCommandsImpl(*session.parser));
        session.generatorCommands.reset(new CliGeneratorCommandsImpl(*session.parser));
        session.psconverterCommands.reset(new CliPsConverterCommandsImpl(*session.parser));
        session.diagCommands.reset(new CliDiagCommandsImpl(*session.parser));
        session.taskwellCommands.reset(new CliTaskwellCommandsImpl(*session.parser));
        if (!session.cliCommands->loadCliConfiguration()) {
            exitCode = PRC_ConfigurationFailed;
        } else {
            exitCode = session.parser->parseCommandLine();
        }
    } catch (const std::exception& e) {
        // A command that throws has failed: never leave the run with the success code.
        KX_LOG_CRITICAL(nullptr) << "Command failed with exception : " << e.what();
        exitCode = PRC_Failed;
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "Command failed with unknown exception";
        exitCode = PRC_Failed;
    }
    terminatePerlanthCliLibrary();
}

}  // namespace cli
}  // namespace tq
