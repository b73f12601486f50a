/*
 * Runs one command session under an exception guard, between library start-up and shutdown,
 * passing the exit code out through a pointer.
 */
#include "cli/launchCli.h"

#include "cli/commands/CliMain.h"
#include "kxSystem/kxExceptionGuard.h"
#include "kxSystem/kxSystem.h"

void runCliMain(void* exitCodeAddress) {
    tq::cli::RunCliSession(*static_cast<int*>(exitCodeAddress), [] {
        return std::unique_ptr<tq::CommandLineParser>(new tq::CommandLineParser());
    });
}

extern "C" int launchCli() {
    kx::initializeKxSystem(kx::InitTypeLibrary, false);
    int exitCode = tq::PRC_IntegrityMismatch;  // 248 survives only when the main function never runs
    // A failed guard turns a recorded success into PRC_Failed; any other stored code is kept.
    if (!kx::exception::impl::ExecGuardedCode(runCliMain, &exitCode) && exitCode == tq::PRC_Success) {
        exitCode = tq::PRC_Failed;
    }
    kx::terminateKxSystem();
    return exitCode;
}
