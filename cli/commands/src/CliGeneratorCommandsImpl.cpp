#include "cli/commands/CliGeneratorCommandsImpl.h"

#include "cli/core/CliConfFile.h"
#include "cli/core/PerlanthCliVersion.h"
#include "cli/docindex/DocIndexerApiMainImpl.h"
#include "cli/docindex/DocIndexerCommand.h"

namespace tq {

ProcessReturnCodes CliGeneratorCommandsImpl::GeneratorDocindexerImpl(
    int64_t& listeningPort, bool& closeWithParent, std::string& logFile, bool& validateDocuments,
    bool& cleanupDocuments, bool& compress, bool& httpCompress, std::string& swapFolder,
    int64_t& memoryBeforeSwapMb, const std::string*& dumpOut, const std::string*& dumpIn,
    std::string& dumpFormat, std::string& listenAddress, std::string& apiKeyFile,
    const kx::kxCancelInterfaceReadOnly& cancel) {
    SetDocIndexerBackendVersion(PerlanthCli::Version::GetDescStringMajorMinorReleaseRevision(true, true));
    DocIndexerCommandOptions options;
    options.listeningPort = listeningPort;
    options.closeWithParent = closeWithParent;
    options.logFile = logFile;
    options.validate = validateDocuments;
    options.cleanup = cleanupDocuments;
    options.compress = compress;
    options.httpCompress = httpCompress;
    options.swapFolder = swapFolder;
    options.memoryBeforeSwapMb = memoryBeforeSwapMb;
    options.hasDumpOut = dumpOut != nullptr;
    options.dumpOut = dumpOut != nullptr ? *dumpOut : std::string();
    options.hasDumpIn = dumpIn != nullptr;
    options.dumpIn = dumpIn != nullptr ? *dumpIn : std::string();
    options.dumpFormat = dumpFormat;
    options.listenAddress = listenAddress;
    options.apiKeyFile = apiKeyFile;
    options.configurationPath = cli::GetLoadedConfFilePath();
    return static_cast<ProcessReturnCodes>(RunDocIndexerServer(options, cancel));
}

}  // namespace tq
