#include "core/launchCli.h"

#include <exception>
#include <memory>

#include "base/kxLogObject.h"
#include "core/CliCliCommandsImpl.h"
#include "core/CliLibrary.h"
#include "kxSystem/kxExceptionGuard.h"

namespace {

// Start and stop of the base system (kx::initializeKxSystem(2, false) / kx::terminateKxSystem);
// stand-ins until the base system layer provides them.
void startBaseSystem() {}
void stopBaseSystem() {}

// Everything the main function builds, destroyed in reverse order of construction whether the
// command returns or throws.
struct CliSession {
    std::unique_ptr<tq::CommandLineParser> parser;
    std::unique_ptr<tq::CliCliCommandsImpl> cliCommands;
    // The groups of the pack files, directory, proxy, generator, conversion, diagnostics and jobs
    // join here, constructed in this order after the configuration is loaded.

    ~CliSession() {
        cliCommands.reset();
        parser.reset();
    }
};

}  // namespace

void runCliMain(void* exitCodeAddress) {
    int& exitCode = *static_cast<int*>(exitCodeAddress);
    exitCode = tq::PRC_Success;
    tq::initializePerlanthCliLibrary();
    try {
        CliSession session;
        session.parser.reset(new tq::CommandLineParser());
        session.cliCommands.reset(new tq::CliCliCommandsImpl(*session.parser));
        if (!session.cliCommands->loadCliConfiguration()) {
            exitCode = tq::PRC_ConfigurationFailed;
        } else {
            exitCode = session.parser->parseCommandLine();
        }
    } catch (const std::exception& e) {
        // A command that throws has failed: never leave the run with the success code.
        KX_LOG_CRITICAL(nullptr) << "Command failed with exception : " << e.what();
        exitCode = tq::PRC_Failed;
    } catch (...) {
        KX_LOG_CRITICAL(nullptr) << "Command failed with unknown exception";
        exitCode = tq::PRC_Failed;
    }
    tq::terminatePerlanthCliLibrary();
}

extern "C" int launchCli() {
    startBaseSystem();
    int exitCode = tq::PRC_IntegrityMismatch;  // 248 survives only when the main function never runs
    if (!kx::exception::impl::ExecGuardedCode(runCliMain, &exitCode) && exitCode == tq::PRC_Success) {
        exitCode = tq::PRC_Failed;
    }
    stopBaseSystem();
    return exitCode;
}
