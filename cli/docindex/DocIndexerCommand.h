#pragma once
// The docindexer command of the generator group: fills the process-wide DocIndexerParameters, arms
// the memory watchdog and runs the HTTP server until it is stopped (shutdown route, the command's
// cancellation, or the end of the parent process with --close-with-parent).

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "httpserver/RequestHandler.h"

namespace tq {

struct DocIndexerCommandOptions {
    int64_t listeningPort = 0;
    bool closeWithParent = false;
    std::string logFile;
    bool validate = false;
    bool cleanup = false;
    bool compress = false;
    bool httpCompress = false;
    std::string swapFolder;
    int64_t memoryBeforeSwapMb = 32;
    bool hasDumpOut = false;
    std::string dumpOut;
    bool hasDumpIn = false;
    std::string dumpIn;
    std::string dumpFormat = "_index";
    // Address to listen on; anything but loopback needs a credential.
    std::string listenAddress = "127.0.0.1";
    // File whose first line is the API key; the environment variable kApiKeyEnvironment also gives it.
    std::string apiKeyFile;
    // The tool configuration file loaded at start-up (handed to the request handlers).
    std::string configurationPath;
};

constexpr const char* kApiKeyEnvironment = "PERLANTH_DOCINDEXER_API_KEY";

// Runs the server; the exit code: 0 stopped normally, 246 unknown dump format, 249 the server could
// not run, 237 the memory watchdog stopped it, 252 invalid port.
int RunDocIndexerServer(const DocIndexerCommandOptions& options, const kx::kxCancelInterfaceReadOnly& cancel);

// The request-handler factory handed to the server.
RequestHandlerInterface* createDocIndexerRequestHandler(const kx::kxCancelInterfaceReadOnly& cancel);

// Forgets the first request handler when it is destroyed (called by its destructor).
void ForgetDocIndexerFirstRequestHandler(const RequestHandlerInterface* handler);

// Memory limit of the watchdog in MiB: 80 % of the physical memory.
uint64_t DocIndexerWatchdogLimitMb();

}  // namespace tq
