#include "core/launchCli.h"

#include "core/CliMain.h"
#include "kxSystem/kxExceptionGuard.h"

namespace {

// Start and stop of the base system (kx::initializeKxSystem(2, false) / kx::terminateKxSystem);
// stand-ins until the base system layer provides them.
void startBaseSystem() {}
void stopBaseSystem() {}

}  // namespace

void runCliMain(void* exitCodeAddress) {
    tq::cli::RunCliSession(*static_cast<int*>(exitCodeAddress), [] {
        return std::unique_ptr<tq::CommandLineParser>(new tq::CommandLineParser());
    });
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
