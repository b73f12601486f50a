// Stand-alone entry of "generator docindexer": <program> generator docindexer <port> [switches].
#include <csignal>
#include <cstring>
#include <iostream>

#include "base/kxCancelInterface.h"
#include "cli/docindex/DocIndexerCommand.h"
#include "kxSystem/kxLog.h"

namespace {
bool sStopRequested = false;  // set by SIGINT and SIGTERM
void onSignal(int) { kx::impl::storeCancelFlag(&sStopRequested, true); }
}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] and argv[2] exist when compared. A missing port passes
    // this test and is left to the argument parser.
    if (argc < 3 || std::strcmp(argv[1], "generator") != 0 || std::strcmp(argv[2], "docindexer") != 0) {
        std::cerr << "usage: " << argv[0] << " generator docindexer <listeningport> [switches]\n";
        return 252;
    }
    tq::DocIndexerCommandOptions options;
    const int parsed = tq::ParseDocIndexerArguments(argc, argv, options);
    if (parsed != 0) return parsed;
    std::signal(SIGINT, &onSignal);
    std::signal(SIGTERM, &onSignal);
    kx::kxLog::createInstance(true);
    // The proxy holds the address of the flag that onSignal sets, which is how a signal reaches
    // the running server. The log instance is destroyed only after the server returns.
    kx::kxCancelInterfaceProxyReadOnly cancel(&sStopRequested);
    const int code = tq::RunDocIndexerServer(options, cancel);
    kx::kxLog::destroyInstance();
    return code;
}
