#pragma once
// tq::CliGeneratorCommandsImpl: the operations of the generator command group.

#include "cli/commands/CliGeneratorCommands.h"

namespace tq {

class CliGeneratorCommandsImpl : public CliGeneratorCommands {
public:
    explicit CliGeneratorCommandsImpl(CommandLineParser& parser) : CliGeneratorCommands(parser) {}
    ~CliGeneratorCommandsImpl() override {}

    ProcessReturnCodes GeneratorDocindexerImpl(int64_t& listeningPort, bool& closeWithParent,
                                               std::string& logFile, bool& validateDocuments,
                                               bool& cleanupDocuments, bool& compress, bool& httpCompress,
                                               std::string& swapFolder, int64_t& memoryBeforeSwapMb,
                                               const std::string*& dumpOut, const std::string*& dumpIn,
                                               std::string& dumpFormat, std::string& listenAddress,
                                               std::string& apiKeyFile,
                                               const kx::kxCancelInterfaceReadOnly& cancel) override;
};

}  // namespace tq
